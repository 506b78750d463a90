// Demo scenario: one SMS through the send form of the bundled demo gateway, a page in
// Windows-1251 that asks for login and password along with phone and message.
//
// Store the login and password once: quorvel -U demo -P demo-pass (the gateway's defaults).
//
// quorvel runs the top-level lines of this file each time it loads it (several times a send),
// so Gateway always holds this address. To use another port, change it here (scripts/demo.sh
// writes a copy with the port of the gateway it started).
var Gateway = "http://127.0.0.1:8765";

function Help() {
  return "Демонстрационный шлюз quorvel: заполнение формы отправки.\n" +
         "Demo gateway, form: " + Gateway + "/form\n" +
         "Нужны логин и пароль: quorvel -U <логин> -P <пароль> (по умолчанию demo и demo-pass).";
}

function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// The page that holds the form; quorvel loads it, then fills and sends the form.
function Request(phone, message, transliterate, login, password) {
  return Gateway + "/form";
}

function Referer() {
  return Gateway + "/";
}

function Header() {
  return "";
}

function TypeRequest() {
  return "FORM";
}

// One line each: a value must not break the list into more lines.
function OneLine(text) {
  return String(text).replace(/[\r\n]+/g, " ");
}

// The form "sms" with five items: four fields to fill and the button that sends it. The
// message keeps its backslash-n line breaks: quorvel turns them into real ones in the field.
function FormItems(phone, message, transliterate, login, password) {
  return "FORM=sms,5\r\n" +
         "1=INPUT,text,^login$," + OneLine(login) + "\r\n" +
         "2=INPUT,password,^password$," + OneLine(password) + "\r\n" +
         "3=INPUT,text,^phone$," + OneLine(phone) + "\r\n" +
         "4=TEXTAREA,textarea,^text$," + OneLine(message) + "\r\n" +
         "5=INPUT,submit,^send$,\r\n" +
         "SUBMIT=5,click";
}

// The page after the form was sent. Its error texts are Russian; quorvel reports them as they are.
function ResultHTML(html) {
  if (/<p id="status" class="ok">SMS accepted<\/p>/i.test(html)) return "OK";
  var error = /<p id="status" class="error">([\s\S]*?)<\/p>/i.exec(html);
  if (error) return error[1];
  return "The gateway gave an unexpected page";
}

function Timeout(result) {
  return result == 200 ? 5 : 0;
}
