// A phone used as an SMS gateway: one SMS through the REST API of a gateway app on an Android
// phone (POST /message with JSON, HTTP Basic authentication), sent from the phone's own SIM.
//
//   quorvel -U <user> -P <password>     once, to store what the app shows for its local server
//   quorvel -T -J phone_gateway +79001234567 Привет
//
// -U and -P carry the user name and password the app shows for its API. The sender is the
// phone's own number; the app sets no other. Give the phone number in international form:
// quorvel drops a leading "+", and this scenario puts one back.
//
// quorvel runs the top-level lines of this file each time it loads it, so this constant always
// holds what is written here: edit it for your phone.
var Gateway = "http://192.168.1.10:8080";  // the phone's address and the app's port

function Help() {
  return "Phone used as an SMS gateway: " + Gateway + "/message (POST, JSON)\n" +
         "-U and -P: the user name and password the app shows for its API.\n" +
         "Sender: the phone's own number. The recipient is sent as +<phone>.";
}

// One SMS holds 160 characters of the GSM 7-bit alphabet, or 70 of Unicode text; an
// untransliterated message is taken to be Cyrillic. The phone splits a longer one itself.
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
  return Gateway + "/message";
}

function Referer() {
  return Gateway + "/";
}

// The body is JSON in UTF-8; quorvel encodes it in the charset named here.
function Header() {
  return "Content-Type: application/json; charset=UTF-8\r\n" +
         "Authorization: Basic " + Credentials;
}

function TypeRequest() {
  return "POST";
}

// quorvel hands the message to Data with CR LF line breaks; an SMS breaks lines with LF.
function Data(phone, message, transliterate, login, password) {
  return JSON.stringify({
    message: message.replace(/\r\n/g, "\n"),
    phoneNumbers: ["+" + phone]
  });
}

// The app answers 202 with the message's state, {"id":"...","state":"Pending",...}, and an
// error with JSON {"code":...,"message":"..."} (or a plain text).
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
    return text ? "The phone answered: " + text.substring(0, 200) : "The phone gave no answer";
  }
  if (answer.state && answer.state != "Failed") return "OK";
  if (answer.message) return answer.message + (answer.code ? " (" + answer.code + ")" : "");
  return "The phone did not take the message: " + JSON.stringify(answer).substring(0, 200);
}

// After an accepted piece wait 300 ms before the next one.
function Timeout(result) {
  return result == 200 ? 5 : 0;
}
