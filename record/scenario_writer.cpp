/*
 * Turns the forms a person sent into JScript scenario files: one for the first form that carried
 * the phone or the message, and one for each form sent before it. SendFormIndex finds that form
 * through Carries; WriteScenarios then builds each file with ScenarioText, whose FormItems
 * function lists the fields to set (FieldsToSet, ItemKeys, ValueExpression) and how the form is
 * submitted. Recorded values equal to the phone, message, login or password become the scenario's
 * parameters instead of fixed text. Each ScenarioFile points at its form in the caller's vector,
 * so that vector must outlive the set.
 */
#include "record/scenario_writer.h"

#include <algorithm>
#include <string_view>

#include "support/base/text_utils.h"

namespace quorvel::record {
namespace {

// ASCII case is ignored, so "INPUT" and "input" or "Password" and "password" match alike.
bool Is(const std::string& text, const char* word) { return EqualsIgnoringAsciiCase(text, word); }

// Only one leading plus is dropped: "+7900" gives "7900", "7900" stays as it is.
std::string WithoutPlus(const std::string& phone) {
  return !phone.empty() && phone[0] == '+' ? phone.substr(1) : phone;
}

// Line breaks as a browser may report them, made plain LF.
std::string PlainLineBreaks(const std::string& text) {
  std::string out;
  // A lone CR and a CRLF pair each become one LF: "a\r\nb\rc" gives "a\nb\nc".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A JScript string literal for a UTF-8 text.
std::string JsString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control characters become \xHH, for example byte 0x1b gives "\x1b"; bytes from
        // 0x80 up are copied, so UTF-8 passes through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          static const char kHex[] = "0123456789abcdef";
          out += "\\x";
          out += kHex[(c >> 4) & 0xf];
          out += kHex[c & 0xf];
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Fields that a scenario sets: what the person changed, never hidden fields, buttons or files.
bool IsSettable(const RecordedField& f) {
  // Untouched fields stay as the page has them. Changed TEXTAREA and SELECT fields are always set;
  // for INPUT only the listed types are refused, so text, password, checkbox and radio pass.
  if (!f.changedByPerson || Is(f.tag, "BUTTON")) return false;
  if (!Is(f.tag, "INPUT")) return true;
  static const std::vector<std::string> kNotSet = {"hidden", "submit", "button",
                                                   "image",  "reset",  "file"};
  return std::ranges::none_of(kNotSet,
                              [&](const std::string& type) { return Is(f.type, type.c_str()); });
}

bool IsMessage(const RecordedField& f, const SendValues& v) {
  // Both sides have their line breaks made LF, so a textarea that reports CRLF still matches a
  // message given with LF; an empty message matches nothing.
  return !v.message.empty() && PlainLineBreaks(f.value) == PlainLineBreaks(v.message);
}

bool IsPhone(const RecordedField& f, const SendValues& v) {
  // The plus is ignored on both sides: the phone "+7900" or "7900" matches a field holding "7900"
  // or "+7900". A phone of "" or "+" matches nothing.
  std::string phone = WithoutPlus(v.phone);
  return !phone.empty() && (f.value == phone || f.value == "+" + phone);
}

bool Carries(const RecordedForm& form, const SendValues& v) {
  // Only a settable field counts, so a phone the page filled in itself never marks the form as the
  // send form.
  return std::any_of(form.fields.begin(), form.fields.end(), [&](const RecordedField& f) {
    return IsSettable(f) && (IsPhone(f, v) || IsMessage(f, v));
  });
}

// The JScript expression that gives a field's value in FormItems.
std::string ValueExpression(const RecordedField& f, const SendValues& v) {
  // A password is never written into a file, whatever it was.
  if (Is(f.type, "password") || (!v.password.empty() && f.value == v.password))
    return "OneLine(password)";
  // The password test comes first so a password equal to the phone or login is still never
  // written; checkboxes and radios come before the value matches, so a checked radio whose value
  // equals the phone keeps its pattern.
  if (Is(f.type, "checkbox")) return JsString(f.checked ? "on" : "off");
  if (Is(f.type, "radio")) return JsString(ExactNamePattern(f.value));
  // IsPhone guarantees a non-empty value here; when the person typed a leading plus the expression
  // puts a literal "+" before the phone parameter.
  if (IsPhone(f, v)) return f.value[0] == '+' ? "\"+\" + OneLine(phone)" : "OneLine(phone)";
  if (IsMessage(f, v)) return "OneLine(message)";
  // The login replaces a value only when one was given and the field holds exactly it.
  if (!v.login.empty() && f.value == v.login) return "OneLine(login)";
  // Kept as typed; line breaks travel as backslash-n, which the form fill turns back.
  std::string value;
  // "a\r\nb" becomes a, backslash, n, b, and JsString then doubles the backslash, so the file
  // holds "a\\nb".
  for (char c : PlainLineBreaks(f.value))
    value += c == '\n' ? std::string("\\n") : std::string(1, c);
  return JsString(value);
}

// The fields to set, one per element: a radio group gives only its checked button, and an
// element reported twice counts once with its last value.
std::vector<RecordedField> FieldsToSet(const RecordedForm& form) {
  std::vector<RecordedField> fields;
  for (const RecordedField& f : form.fields) {
    if (!IsSettable(f)) continue;
    // Dropping unchecked radios leaves one item per group, the checked button.
    if (Is(f.type, "radio") && !f.checked) continue;
    // Equal tag, type and name count as one element; a later report replaces the earlier one in
    // its place, so the order of first appearance is kept.
    auto same = std::find_if(fields.begin(), fields.end(), [&](const RecordedField& g) {
      return g.tag == f.tag && g.type == f.type && g.name == f.name;
    });
    if (same != fields.end()) {
      *same = f;
    } else {
      fields.push_back(f);
    }
  }
  return fields;
}

std::string ItemKeys(const RecordedField& f) {
  // The tag is upper-cased, the type kept as reported and the name anchored: a text input named
  // "to" gives "INPUT,text,^to$,", the trailing comma leading to the value appended after it.
  std::string tag = f.tag;
  std::transform(tag.begin(), tag.end(), tag.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return tag + "," + f.type + "," + ExactNamePattern(f.name) + ",";
}

std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string FormItemsFunction(const RecordedForm& form, const SendValues& v) {
  std::vector<RecordedField> fields = FieldsToSet(form);
  std::vector<std::string> items;
  items.reserve(fields.size() + 1);
  for (const RecordedField& f : fields)
    items.push_back(JsString(ItemKeys(f)) + " + " + ValueExpression(f, v));
  std::string submit;
  // The clicked element is the last item and SUBMIT names its 1-based place: with two fields set,
  // the button is item 3 and SUBMIT is "3,click".
  if (form.sentBy == SentBy::kClick && !form.sender.tag.empty()) {
    items.push_back(JsString(ItemKeys(form.sender)));
    submit = std::to_string(items.size()) + ",click";
  } else {
    // Submitting needs an element of the form to find it by: the first field set (any input
    // of the form when the person changed none).
    RecordedField any =
        fields.empty() ? RecordedField{"INPUT", "text", "", "", false, true, -1} : fields.front();
    // With no field set, the submit item names an INPUT of any type and name through the pattern
    // ".*"; otherwise it repeats the first field's keys, without a value.
    std::string keys = fields.empty() ? "INPUT,,.*," : ItemKeys(any);
    items.push_back(JsString(keys));
    submit = std::to_string(items.size()) + ",submit";
  }
  // The count given in the comment and in the FORM line includes the submit item.
  std::string text = "// The form " + FormReference(form) + " with " +
                     std::to_string(items.size()) +
                     " items: the fields the person filled in and how the form was sent.\n"
                     "function FormItems(phone, message, transliterate, login, password) {\n";
  // Each note becomes a comment inside the function, where an item for it would go.
  for (const std::string& note : form.notes) {
    text += "  // Not recorded: " + note + ". Add an item for it here by hand.\n";
  }
  // The generated source writes \r\n as escapes, so the returned list has one CRLF-ended line per
  // entry: "FORM=ref,count", then "i=keys value" per item, then "SUBMIT=...".
  text += "  return \"FORM=" + FormReference(form) + "," + std::to_string(items.size()) +
          "\\r\\n\" +\n";
  for (size_t i = 0; i < items.size(); ++i) {
    text += "         \"" + std::to_string(i + 1) + "=\" + " + items[i] + " + \"\\r\\n\" +\n";
  }
  text += "         \"SUBMIT=" + submit + "\";\n}\n";
  return text;
}

// Every recorded field is searched, settable or not; the first message field with a positive
// maxlength wins, and without one the limit is 160.
int MaxLengthOf(const RecordedForm& form, const SendValues& v) {
  for (const RecordedField& f : form.fields) {
    if (IsMessage(f, v) && f.maxLength > 0) return f.maxLength;
  }
  return 160;
}

std::string ScenarioText(const RecordedForm& form, const SendValues& v, const ScenarioSettings& s,
                         bool isSend) {
  // Help names the host with its port; Request returns the form page's own address, and only the
  // send scenario judges the answer.
  std::string host = HostOf(form.pageUrl);
  std::string what = isSend ? "sends the SMS through" : "fills in, before the SMS is sent,";
  std::string text =
      "// Recorded by quorvel-record on " + s.day + ": " + what + " the form " +
      FormReference(form) + " of " + form.pageUrl +
      ".\n\n"
      "function Help() {\n  return " +
      JsString(host + ": " + (isSend ? "SMS form" : "form before the SMS") + " " +
               FormReference(form) + " at " + form.pageUrl + ", recorded on " + s.day + ".") +
      ";\n}\n\n"
      "function MaxLength(transliterate) {\n  return " +
      std::to_string(MaxLengthOf(form, v)) +
      ";\n}\n\n"
      "function Request(phone, message, transliterate, login, password) {\n  return " +
      JsString(form.pageUrl) +
      ";\n}\n\n"
      "function Referer() {\n  return \"\";\n}\n\n"
      "function Header() {\n  return \"\";\n}\n\n"
      "function TypeRequest() {\n  return \"FORM\";\n}\n\n"
      "// One line each: a value must not break the list into more lines.\n"
      "function OneLine(text) {\n  return String(text).replace(/[\\r\\n]+/g, \" \");\n}\n\n" +
      FormItemsFunction(form, v) + "\n";
  // ResultHTML looks for successText in the answer's visible text; an empty successText is found
  // at index 0 of any text, so every answer counts as OK. Otherwise it returns the first 120
  // characters, or a fixed message for an empty page.
  if (isSend) {
    text +=
        "// The page's visible text: tags, scripts and styles left out, blanks made single.\n"
        "function VisibleText(html) {\n"
        "  return String(html).replace(/<(script|style)[\\s\\S]*?<\\/\\1>/gi, \" \")\n"
        "      .replace(/<[^>]*>/g, \" \").replace(/&nbsp;/g, \" \").replace(/&lt;/g, \"<\")\n"
        "      .replace(/&gt;/g, \">\").replace(/&quot;/g, '\"').replace(/&amp;/g, \"&\")\n"
        "      .replace(/\\s+/g, \" \").replace(/^ | $/g, \"\");\n"
        "}\n\n"
        "// OK when the answer shows the text the site shows for a sent message; otherwise the\n"
        "// beginning of what it shows instead.\n"
        "function ResultHTML(html) {\n"
        "  var text = VisibleText(html);\n"
        "  if (text.indexOf(" +
        JsString(s.successText) +
        ") >= 0) return \"OK\";\n"
        "  return text.length > 0 ? text.substring(0, 120) : \"The answer page is empty\";\n"
        "}\n\n";
  } else {
    text +=
        "// The scenario that sends the SMS next judges the outcome; this page is taken as it\n"
        "// comes.\n"
        "function ResultHTML(html) {\n  return \"OK\";\n}\n\n";
  }
  text += "function Timeout(result) {\n  return 0;\n}\n";
  return text;
}

}  // namespace

// Commas become \x2C so that no literal comma appears inside the comma-separated keys; regex
// metacharacters and the slash are escaped. "a.b,c" gives "^a\.b\x2Cc$".
std::string ExactNamePattern(const std::string& name) {
  std::string out = "^";
  for (char c : name) {
    if (c == ',') {
      out += "\\x2C";
    } else if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out + "$";
}

// A name or id holding a comma would break the FORM line, so it is passed over: name "f,1" with an
// empty id at position 2 gives "#2".
std::string FormReference(const RecordedForm& form) {
  if (!form.formName.empty() && form.formName.find(',') == std::string::npos) return form.formName;
  if (!form.formId.empty() && form.formId.find(',') == std::string::npos) return form.formId;
  return "#" + std::to_string(form.position);
}

// The first form that carries the phone or the message wins; forms sent before it become the forms
// filled in before the send.
int SendFormIndex(const std::vector<RecordedForm>& forms, const SendValues& values) {
  for (size_t i = 0; i < forms.size(); ++i) {
    if (Carries(forms[i], values)) return static_cast<int>(i);
  }
  return -1;
}

ScenarioSet WriteScenarios(const std::vector<RecordedForm>& forms, const SendValues& values,
                           const ScenarioSettings& settings) {
  ScenarioSet set;
  int send = SendFormIndex(forms, values);
  if (send < 0) {
    set.reason = forms.empty() ? "No form was sent."
                               : "No form that was sent carried the phone or the message that "
                                 "were asked for.";
    return set;
  }
  // Forms sent after the send form get no file.
  for (int i = 0; i <= send; ++i) {
    const RecordedForm& form = forms[i];
    bool isSend = i == send;
    // Earlier forms add their 1-based place to the base name: with base "sms" and the send form at
    // index 2, the files are "sms_1.jss", "sms_2.jss" and "sms.jss".
    std::string stem = isSend ? settings.baseName : settings.baseName + "_" + std::to_string(i + 1);
    set.files.push_back(
        {stem + ".jss", stem + ".form.html", ScenarioText(form, values, settings, isSend), &form});
    // Each note is prefixed with its file's name so the person knows which scenario to edit.
    for (const std::string& note : form.notes) set.notes.push_back(stem + ".jss: " + note);
  }
  return set;
}

}  // namespace quorvel::record
