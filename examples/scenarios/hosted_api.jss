// A hosted SMS REST API of the kind with an account id and an auth token: one SMS as a form
// POST of To, From and Body to <API>/Accounts/<account id>/Messages.json, with HTTP Basic
// authentication (the account id as user, the token as password).
//
//   quorvel -U <account id> -P <auth token>     once, to store them
//   quorvel -T -J hosted_api +79001234567 Привет
//
// -U carries the account id, -P the auth token. The sender is Sender below, a number of your
// account in international form (the API refuses a message without one). Give the recipient in
// international form as well: quorvel drops a leading "+", and this scenario puts one back.
//
// quorvel runs the top-level lines of this file each time it loads it, so these constants always
// hold what is written here: edit them for your account.
var Gateway = "https://api.example.com/v1";  // the API's address with its version
var Sender = "";

function Help() {
  return "Hosted SMS REST API: " + Gateway + "/Accounts/<account id>/Messages.json (POST)\n" +
         "-U: the account id; -P: the auth token.\n" +
         "Sender: " + (Sender ? Sender : "none set (Sender in hosted_api.jss); the API needs one") +
         ". The recipient is sent as +<phone>.";
}

// One SMS holds 160 characters of the GSM 7-bit alphabet, or 70 of Unicode text; an
// untransliterated message is taken to be Cyrillic. The API splits a longer one itself.
function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// The base64 form of the UTF-8 bytes of a text, for the Basic authentication header (scripts
// have no btoa of their own).
function Base64(text) {
  var digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  var escaped = encodeURIComponent(text), bytes = [];
  for (var i = 0; i < escaped.length; i++) {
    if (escaped.charAt(i) == "%") {
      bytes.push(parseInt(escaped.substr(i + 1, 2), 16));
      i += 2;
    } else {
      bytes.push(escaped.charCodeAt(i));
    }
  }
  var out = "";
  for (var j = 0; j < bytes.length; j += 3) {
    var n = (bytes[j] << 16) | ((bytes[j + 1] || 0) << 8) | (bytes[j + 2] || 0);
    out += digits.charAt(n >> 18) + digits.charAt((n >> 12) & 63) +
           (j + 1 < bytes.length ? digits.charAt((n >> 6) & 63) : "=") +
           (j + 2 < bytes.length ? digits.charAt(n & 63) : "=");
  }
  return out;
}

// Request keeps the credentials for Header, which gets no arguments. Declared without a value,
// so that loading the file again does not clear it.
var Credentials;

function Request(phone, message, transliterate, login, password) {
  Credentials = Base64(login + ":" + password);
  return Gateway + "/Accounts/" + encodeURIComponent(login) + "/Messages.json";
}

function Referer() {
  return Gateway + "/";
}

// The fields are percent-encoded UTF-8.
function Header() {
  return "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n" +
         "Authorization: Basic " + Credentials;
}

function TypeRequest() {
  return "POST";
}

// quorvel hands the message to Data with CR LF line breaks; an SMS breaks lines with LF.
function Data(phone, message, transliterate, login, password) {
  return "To=" + encodeURIComponent("+" + phone) + "&From=" + encodeURIComponent(Sender) +
         "&Body=" + encodeURIComponent(message.replace(/\r\n/g, "\n"));
}

// The API answers 201 with the new message, {"sid":"...","status":"queued",...}, and a refusal
// with {"code":21211,"message":"The 'To' number ... is not a valid phone number.",...}.
function ResultHTML(html) {
  var text = String(html);
  var start = text.indexOf("{"), end = text.lastIndexOf("}");
  var answer;
  try {
    answer = JSON.parse(text.substring(start, end + 1));
  } catch (e) {
    answer = null;
  }
  if (start < 0 || !answer) {
    text = text.replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
    return text ? "The API answered: " + text.substring(0, 200) : "The API gave no answer";
  }
  if (answer.sid && answer.status != "failed" && answer.status != "undelivered") return "OK";
  if (answer.message) return answer.message + (answer.code ? " (" + answer.code + ")" : "");
  if (answer.error_message) return answer.error_message + " (" + answer.error_code + ")";
  return "The API did not take the message: " + JSON.stringify(answer).substring(0, 200);
}

// After an accepted piece wait 300 ms before the next one.
function Timeout(result) {
  return result == 200 ? 5 : 0;
}
