// Demo scenario: one SMS through the POST endpoint of the bundled demo gateway.
//
// quorvel runs the top-level lines of this file each time it loads it (several times a send),
// so Gateway always holds this address. To use another port, change it here (scripts/demo.sh
// writes a copy with the port of the gateway it started).
var Gateway = "http://127.0.0.1:8765";

function Help() {
  return "Демонстрационный шлюз quorvel: отправка запросом POST.\n" +
         "Demo gateway, POST request: " + Gateway + "/send with phone=...&text=...\n" +
         "Логин и пароль не нужны. Сообщение: до 160 латинских букв или 70 символов кириллицей.";
}

function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// The address only; the message travels in the body (Data below).
function Request(phone, message, transliterate, login, password) {
  return Gateway + "/send";
}

function Referer() {
  return Gateway + "/";
}

// A POST body needs its type; quorvel sends only the headers the scenario names.
function Header() {
  return "Content-Type: application/x-www-form-urlencoded";
}

// Anything but "GET" and "FORM" is a POST request.
function TypeRequest() {
  return "POST";
}

// The body, sent exactly as returned. Here the message already has real line breaks.
function Data(phone, message, transliterate, login, password) {
  return "phone=" + encodeURIComponent(phone) + "&text=" + encodeURIComponent(message);
}

function ResultHTML(html) {
  if (/<p id="status" class="ok">SMS accepted<\/p>/i.test(html)) return "OK";
  var error = /<p id="status" class="error">([\s\S]*?)<\/p>/i.exec(html);
  if (error) return error[1];
  return "The gateway gave an unexpected page";
}

function Timeout(result) {
  return result == 200 ? 5 : 0;
}
