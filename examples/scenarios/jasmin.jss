// Jasmin: one SMS through the HTTP API of a Jasmin SMS gateway (GET /send).
//
//   quorvel -U <HTTP API user> -P <its password>     once, to store them
//   quorvel -T -J jasmin +79001234567 Привет
//
// -U and -P carry the username and password of a Jasmin user allowed to send over HTTP.
// The sender is Sender below; left empty, no "from" is sent and Jasmin's route decides.
//
// quorvel runs the top-level lines of this file each time it loads it, so these constants always
// hold what is written here: edit them for your installation.
var Gateway = "http://127.0.0.1:1401";  // the HTTP API's address (port 1401 by default)
var Sender = "";

function Help() {
  return "Jasmin HTTP API: " + Gateway + "/send (GET)\n" +
         "-U and -P: the username and password of the Jasmin user.\n" +
         "Sender: " + (Sender ? Sender : "none, the route decides (Sender in jasmin.jss)") +
         ".\nText with a character outside the GSM 7-bit alphabet goes as UCS-2 (coding=8).";
}

// One SMS holds 160 characters of the GSM 7-bit alphabet, or 70 of UCS-2 for anything else;
// an untransliterated message is taken to be Cyrillic.
function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// True when every character of the text is in the GSM 7-bit default alphabet or its extension
// table, so the message can go as 7-bit text.
var GsmCharacters = "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?" +
                    "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà" +
                    "\f^{}\\[~]|€";
function IsGsmText(text) {
  for (var i = 0; i < text.length; i++) {
    if (GsmCharacters.indexOf(text.charAt(i)) < 0) return false;
  }
  return true;
}

// The text as hexadecimal UCS-2 (UTF-16, big-endian) code units, the form Jasmin takes for a
// message with coding 8 in "hex-content".
function Ucs2Hex(text) {
  var hex = "";
  for (var i = 0; i < text.length; i++) {
    hex += ("000" + text.charCodeAt(i).toString(16)).slice(-4);
  }
  return hex;
}

// GSM text goes as "content" with coding 0; anything else as "hex-content" with coding 8.
// quorvel writes a line break inside the message as the two characters backslash and n.
function Request(phone, message, transliterate, login, password) {
  var text = message.replace(/\\n/g, "\n");
  var body = IsGsmText(text) ? "&content=" + encodeURIComponent(text) + "&coding=0"
                             : "&hex-content=" + Ucs2Hex(text) + "&coding=8";
  return Gateway + "/send?username=" + encodeURIComponent(login) +
         "&password=" + encodeURIComponent(password) + "&to=" + encodeURIComponent(phone) +
         (Sender ? "&from=" + encodeURIComponent(Sender) : "") + body;
}

function Referer() {
  return Gateway + "/";
}

function Header() {
  return "";
}

function TypeRequest() {
  return "GET";
}

// Jasmin answers one line: Success "<message id>" when it took the message, Error "<reason>"
// otherwise (for a wrong password: Error "Authentication failure for username:<user>"); the
// whole line becomes the error text.
function ResultHTML(html) {
  var text = String(html).replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
  if (/^Success "[^"]*"$/.test(text)) return "OK";
  return text ? text : "Jasmin gave an empty answer";
}

// After an accepted piece wait 300 ms before the next one.
function Timeout(result) {
  return result == 200 ? 5 : 0;
}
