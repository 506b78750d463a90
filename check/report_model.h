#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/scenario_check.h"
#include "scenario/script_value.h"

namespace quorvel::check {

// The report of a check as both of its forms show it, built once from a CheckReport: every
// text in UTF-8 and with the stored login and password hidden where a scenario made it, every
// value the writers derive decided here. The text and the JSON writer only lay it out.

// A value a scenario received or answered.
struct ShownValue {
  enum class Kind { kText, kNull, kUndefined, kScalar, kObject, kPageText };
  Kind kind = Kind::kText;
  std::string text;               // kText and kObject: the text; kScalar: as JavaScript writes it
  ScriptValue value;              // kScalar: the boolean or number itself
  size_t pageTextCharacters = 0;  // kPageText: the page text given to ResultHTML
};

// A failure of the script engine.
struct ShownFailure {
  std::string message;  // the engine's description
  std::string file;
  int line = 0;
  std::string kind;  // "syntax", "timeout", "memory" or "runtime"
  std::string text;  // the description with its place, as the text report shows it
};

// One load of the file or call of a function, with its answer or failure.
struct ShownCall {
  bool load = false;
  std::string name;  // the file loaded, or the function called
  std::vector<ShownValue> arguments;
  std::optional<ShownValue> answer;
  std::optional<ShownFailure> failure;
};

struct ShownFunction {
  std::string name;
  std::string type;
  bool defined = false;
  std::string need;
};

struct ShownMessage {
  std::string phone;
  bool phoneIsExample = false;
  std::string given;
  bool messageIsExample = false;
  std::string cut;  // as it is cut into pieces
  bool transliterated = false;
  bool split = false;
  int32_t pieceLength = 0;
  std::string unsent;
};

struct ShownRequest {
  std::string method;
  std::string address;
  bool addressFromBrowser = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool post = false;
  std::string body;
  size_t bodyBytes = 0;  // the body's own bytes, as they are sent
  std::string bodyCharset;
  bool bodyIsPlainAscii = true;
  std::string bodyHex;
};

struct ShownFormItem {
  int64_t number = 0;
  std::string tag;
  std::string type;
  std::string namePattern;
  std::string value;
  bool sendsForm = false;
};

struct ShownForm {
  std::string text;  // the FormItems answer
  std::string form;
  int32_t itemCount = 0;
  std::string submitLine;
  int32_t submitItem = 0;
  std::string mode;
  bool submitsItself = false;
  std::vector<ShownFormItem> items;
  bool sent = false;
  bool checkedOnPage = false;  // sent is what the form fill found on the form's page
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// An element of the form's page as the walk read it.
struct ShownElement {
  std::string tag;
  std::string type;
  std::string name;
  std::string id;
};

// A form of the form's page.
struct ShownPageForm {
  int position = 0;
  std::string name;
  std::string id;
};

struct ShownPageItem {
  int64_t number = 0;
  std::string tag;
  std::string type;
  std::string namePattern;
  std::vector<ShownElement> matches;  // empty: the item matches nothing
  std::string failure;                // setting the matched elements failed
};

struct ShownField {
  std::string name;
  std::string value;
  bool file = false;
};

// What the form fill found on the saved copy of the form's page.
struct ShownFormPage {
  std::string file;
  std::string error;    // the copy could not be shown
  std::string stopped;  // the fill stopped before the forms (no HTML page)
  std::vector<ShownPageForm> forms;
  std::optional<ShownPageForm> form;  // the form the FORM line finds
  std::string foundBy;                // "name", "id" or "position"
  std::string notFound;               // why no form was found
  std::vector<ShownPageItem> items;
  std::optional<ShownPageItem> sendingItem;  // its matches: the element that sends the form
  std::string method;                        // "click", "submit" or "link"
  std::string notSent;                       // why nothing would send the form
  std::vector<ShownField> fields;            // what the send carries, in order
  std::string fieldsNote;
};

struct ShownPage {
  std::string file;
  size_t bytes = 0;
  std::string charset;
  std::string charsetFrom;
  std::string error;  // empty when the file was read
};

struct ShownPiece {
  int number = 0;
  std::string piece;
  size_t pieceCharacters = 0;
  std::vector<ShownCall> calls;
  std::string kind;
  std::string typeAnswer;
  std::optional<ShownRequest> request;
  bool formFromShownPage = false;  // a FORM send that loads nothing first
  std::optional<ShownForm> form;
  std::optional<ShownFormPage> formPage;
  bool resultUnknown = false;  // the form's page was not given
  std::optional<ShownPage> page;
  bool judged = false;
  bool verdictIsOk = false;  // ResultHTML answered "OK"
  std::string verdict;
  std::string errorText;
  std::optional<std::string> timeoutAnswer;
  int32_t pauseCount = 0;
  int32_t result = -1;
  std::vector<std::string> boxes;
};

struct ShownWipedGlobal {
  std::string name;
  std::string stored;
  std::string afterReload;
};

struct ReportModel {
  // The scenario file.
  std::string argument;
  std::string path;
  bool found = false;
  std::string encoding;
  std::optional<ShownFailure> loadFailure;
  // The stored settings.
  bool login = false;
  bool password = false;
  std::string scenarioFolder;
  int32_t runTimeLimitSeconds = 0;
  std::string settingsProblem;
  // The functions and what they answered once.
  std::vector<ShownFunction> functions;
  std::string kind;
  std::optional<std::string> help;
  std::optional<ShownFailure> helpFailure;
  int32_t maxLength[2] = {0, 0};
  // The message and its sends.
  std::optional<ShownMessage> message;
  std::vector<ShownPiece> pieces;
  std::vector<ShownWipedGlobal> wipedGlobals;
  // The verdict.
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
  int exitStatus = 0;
};

// Builds the shown report of a check.
ReportModel BuildReportModel(const CheckReport& report);

}  // namespace quorvel::check
