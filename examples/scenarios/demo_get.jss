// Demo scenario: one SMS through the GET page of the bundled demo gateway.
//
// quorvel runs the top-level lines of this file each time it loads it (several times a send),
// so Gateway always holds this address. To use another port, change it here (scripts/demo.sh
// writes a copy with the port of the gateway it started).
var Gateway = "http://127.0.0.1:8765";

// Shown with -H.
function Help() {
  return "Демонстрационный шлюз quorvel: отправка запросом GET.\n" +
         "Demo gateway, GET request: " + Gateway + "/send?phone=...&text=...\n" +
         "Логин и пароль не нужны. Сообщение: до 160 латинских букв или 70 символов кириллицей.";
}

// A transliterated message is plain Latin text and fits 160 characters; Cyrillic fits 70.
function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// The address carries the whole message. quorvel writes a line break inside the message as the
// two characters backslash and n; the gateway wants a real one.
function Request(phone, message, transliterate, login, password) {
  var text = message.replace(/\\n/g, "\n");
  return Gateway + "/send?phone=" + encodeURIComponent(phone) +
         "&text=" + encodeURIComponent(text);
}

function Referer() {
  return Gateway + "/";
}

// No extra request headers.
function Header() {
  return "";
}

function TypeRequest() {
  return "GET";
}

// "OK" means sent; any other answer is the error that quorvel reports.
function ResultHTML(html) {
  if (/<p id="status" class="ok">SMS accepted<\/p>/i.test(html)) return "OK";
  var error = /<p id="status" class="error">([\s\S]*?)<\/p>/i.exec(html);
  if (error) return error[1];
  return "The gateway gave an unexpected page";
}

// After an accepted piece quorvel waits this many times 60 ms before the next piece.
function Timeout(result) {
  return result == 200 ? 5 : 0;
}
