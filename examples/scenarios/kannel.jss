// Kannel: one SMS through the sendsms interface of a Kannel smsbox (HTTP GET /cgi-bin/sendsms).
//
//   quorvel -U <sendsms user> -P <its password>     once, to store them
//   quorvel -T -J kannel +79001234567 Привет
//
// -U and -P carry the username and password of a "group = sendsms-user" of the smsbox.
// The sender is Sender below; left empty, Kannel takes the user's default-sender or the
// smsbox's global-sender and refuses the message when neither is set.
//
// quorvel runs the top-level lines of this file each time it loads it, so these constants always
// hold what is written here: edit them for your installation.
var Gateway = "http://127.0.0.1:13013";  // the smsbox's sendsms-port
var Sender = "";

function Help() {
  return "Kannel sendsms: " + Gateway + "/cgi-bin/sendsms (GET)\n" +
         "-U and -P: the username and password of the smsbox's sendsms-user.\n" +
         "Sender: " + (Sender ? Sender : "the user's default-sender (Sender in kannel.jss)") +
         ".\nText with a character outside the GSM 7-bit alphabet goes as UCS-2 (coding=2).";
}

// One SMS holds 160 characters of the GSM 7-bit alphabet, or 70 of UCS-2 for anything else;
// an untransliterated message is taken to be Cyrillic.
function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// True when every character of the text is in the GSM 7-bit default alphabet or its extension
// table (which Kannel writes with an escape), so the message can go as 7-bit text.
var GsmCharacters = "@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?" +
                    "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà" +
                    "\f^{}\\[~]|€";
function IsGsmText(text) {
  for (var i = 0; i < text.length; i++) {
    if (GsmCharacters.indexOf(text.charAt(i)) < 0) return false;
  }
  return true;
}

// quorvel writes a line break inside the message as the two characters backslash and n.
function Request(phone, message, transliterate, login, password) {
  var text = message.replace(/\\n/g, "\n");
  return Gateway + "/cgi-bin/sendsms?username=" + encodeURIComponent(login) +
         "&password=" + encodeURIComponent(password) + "&to=" + encodeURIComponent(phone) +
         (Sender ? "&from=" + encodeURIComponent(Sender) : "") +
         "&text=" + encodeURIComponent(text) + "&charset=UTF-8" +
         (IsGsmText(text) ? "" : "&coding=2");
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

// The answer is one line of plain text: "0: Accepted for delivery" or "3: Queued for later
// delivery" when Kannel took the message, its reason otherwise ("Authorization failed for
// sendsms", "Sender missing and no global set, rejected", ...), which becomes the error text.
function ResultHTML(html) {
  var text = String(html).replace(/<[^>]*>/g, " ").replace(/\s+/g, " ").trim();
  if (/^[03]: /.test(text)) return "OK";
  return text ? text : "Kannel gave an empty answer";
}

// After an accepted piece wait 300 ms before the next one.
function Timeout(result) {
  return result == 200 ? 5 : 0;
}
