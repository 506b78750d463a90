// playSMS: one SMS through the web services of a playSMS installation
// (GET index.php?app=ws&op=pv ... &format=json).
//
//   quorvel -U <playSMS user> -P <the user's web service token>     once, to store them
//   quorvel -T -J playsms +79001234567 Привет
//
// -U carries the playSMS user name, -P the web service token of that user (shown in playSMS
// under the user's preferences; web services must be enabled for the user), not the password.
// The sender is the user's own sender ID, set in playSMS.
//
// quorvel runs the top-level lines of this file each time it loads it, so this constant always
// holds what is written here: edit it for your installation.
var Gateway = "http://127.0.0.1/playsms";  // the folder of playSMS's index.php

function Help() {
  return "playSMS web services: " + Gateway + "/index.php?app=ws&op=pv (GET)\n" +
         "-U: the playSMS user name; -P: that user's web service token.\n" +
         "Sender: the user's sender ID in playSMS.";
}

// One SMS holds 160 characters of the GSM 7-bit alphabet, or 70 of Unicode text; an
// untransliterated message is taken to be Cyrillic.
function MaxLength(transliterate) {
  return transliterate ? 160 : 70;
}

// True when every character of the text is in the GSM 7-bit default alphabet or its extension
// table; other text is sent with unicode=1.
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
  return Gateway + "/index.php?app=ws&op=pv&u=" + encodeURIComponent(login) +
         "&h=" + encodeURIComponent(password) + "&to=" + encodeURIComponent(phone) +
         "&msg=" + encodeURIComponent(text) + (IsGsmText(text) ? "" : "&unicode=1") +
         "&format=json";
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

// What the web services' error numbers mean.
var Errors = {
  "100": "authentication failed",
  "101": "type of action is invalid or unknown",
  "102": "one or more field empty",
  "103": "not enough credit for this operation",
  "104": "webservice token is not available",
  "105": "webservice token not enable for this user",
  "106": "webservice token not allowed from this IP address",
  "200": "send message failed",
  "201": "destination number or message is empty"
};

// "ERR <number>: <what it means>", with the answer's own words when it has them.
function ErrorText(answer) {
  var number = String(answer.error);
  var words = answer.error_string ? answer.error_string : Errors[number];
  return "ERR " + number + (words ? ": " + words : "");
}

// The answer is JSON: {"data":[{"status":"OK","error":"0","smslog_id":...,"to":...}]} when
// playSMS queued the message for every number, {"status":"ERR","error":"100",...} when it
// refused the request.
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
    return "playSMS gave no JSON answer: " + text.substring(0, 200);
  }
  if (answer.status == "ERR") return ErrorText(answer);
  if (!answer.data || !answer.data.length) return "playSMS sent nothing: " + JSON.stringify(answer);
  for (var i = 0; i < answer.data.length; i++) {
    if (answer.data[i].status != "OK") return ErrorText(answer.data[i]);
  }
  return "OK";
}

// After an accepted piece wait 300 ms before the next one.
function Timeout(result) {
  return result == 200 ? 5 : 0;
}
