#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser/form_plan.h"
#include "browser/page_text.h"
#include "check/check_command_line.h"
#include "check/form_page_check.h"
#include "check/recording_script_engine.h"
#include "run/run_context.h"
#include "run/settings_store.h"
#include "scenario/scenario_file_text.h"

namespace quorvel::check {

// The protocol functions of a scenario, in the order a send uses them.
enum class Need { kOptional, kNeeded, kNotForThisKind };

struct FunctionEntry {
  std::string name;
  std::string type;  // what typeof gives after the file is loaded: "function", "undefined", ...
  Need need = Need::kOptional;
  bool Defined() const { return type == "function"; }
};

// One function call of the check, as the scenario saw it.
using Call = ScriptEvent;

// The request one piece makes, as the browser would be asked for it.
struct RequestRecord {
  std::string address;              // as Request answered it
  bool addressFromBrowser = false;  // empty answer: the address the browser shows
  std::string loadedAddress;        // what the browser loads
  std::string method;               // "GET" or "POST"
  std::string body;                 // POST body as the scenario wrote it (UTF-8)
  std::string bodyBytes;            // POST body exactly as sent, in bodyCharset
  std::string bodyCharset;          // the charset of the body (see BuildRequestBody)
  std::string referer;
  std::string headers;  // the Header answer as the navigation gets it
  // What the browser sends besides its own lines, after its rules (see PlanRequestHeaders).
  std::vector<std::pair<std::string, std::string>> headerLines;
  std::vector<std::string> headerNotes;  // lines the browser sends otherwise, or not at all
};

struct PageRecord {
  std::string file;
  std::string readError;  // empty when the file was read
  PageCharset charset;
  size_t bytes = 0;
};

struct PieceReport {
  int number = 0;            // 1, 2, ...
  std::string piece;         // as Request gets it ("\n" for line breaks)
  std::vector<Call> events;  // loads and calls of this send, in order
  std::string kind;          // "GET", "FORM", "POST" or empty when TypeRequest failed
  std::string typeAnswer;    // what TypeRequest answered
  std::optional<RequestRecord> request;
  std::optional<std::string> formItemsText;
  std::optional<FormPlan> formItems;
  bool formSent = false;  // the form fill would send the form
  // What the form fill found on the saved form page (--form-page); none without one.
  std::optional<FormPageRecord> formPage;
  // The form would be sent, but without the form's page nobody knows whether the page has the
  // form: the result is unknown.
  bool resultUnknown = false;
  std::optional<PageRecord> page;
  bool judged = false;    // ResultHTML was given a page
  std::string verdict;    // "OK" or ResultHTML's answer
  std::string errorText;  // the run's error text after this send
  int32_t result = -1;
  int32_t pauseCount = 0;  // the pause quorvel makes after this send
  std::optional<std::string> timeoutAnswer;
  std::vector<std::string> boxes;  // what quorvel would show in message boxes
};

// A global that the request functions stored and that the reload before ResultHTML sets again.
struct WipedGlobal {
  std::string name;
  std::string stored;       // its value after the request functions (JSON-like)
  std::string afterReload;  // its value when ResultHTML runs; empty when gone
};

struct CheckReport {
  // The scenario file.
  std::string argument;
  std::string path;  // the file used, or the last one tried
  bool found = false;
  ScenarioEncoding encoding = ScenarioEncoding::kAscii;
  std::optional<ScriptFailure> loadFailure;

  // Stored settings.
  std::string settingsProblem;
  std::string scenarioDirectory;
  std::string login;
  std::string password;
  int32_t runTimeLimitSeconds = 180;

  std::vector<FunctionEntry> functions;
  std::string kind;  // of the first piece: "GET", "FORM", "POST"; empty when unknown

  std::optional<std::string> help;  // the help text when Help answered
  std::optional<Call> helpCall;
  std::optional<Call> maxLengthCall[2];  // with transliteration, without
  int32_t maxLength[2] = {160, 160};

  // The message.
  std::string phone;
  bool phoneDefaulted = false;
  bool messageDefaulted = false;
  std::string originalMessage;
  std::string message;  // as it is cut: transliterated unless -T
  bool noTransliteration = false;
  bool splitLongMessages = false;
  int32_t pieceLength = 160;
  std::vector<PieceReport> pieces;
  std::string unsent;  // what quorvel would not send (without -B, or after a failure)
  bool stoppedByFailure = false;
  size_t unusedPages = 0;

  std::vector<WipedGlobal> wipedGlobals;

  std::vector<std::string> problems;
  std::vector<std::string> warnings;

  int ExitStatus() const { return problems.empty() ? 0 : 1; }
};

// What the check reads from the machine: the current folder and the settings
// store, which it only reads.
struct CheckEnvironment {
  std::string currentFolder;
  SettingsStore* store = nullptr;
};

// Runs the check: loads the scenario as quorvel does and sends nothing. Needs a
// QCoreApplication for the script engine.
CheckReport RunCheck(const CheckOptions& options, const CheckEnvironment& environment);

// The phone and message the check uses when the command line gives none.
std::string DefaultPhone();
std::string DefaultMessage();

// The text the check's root object raises for root.Code.
std::string NoPictureCodesText();

}  // namespace quorvel::check
