// The script host with the real engine: scenario files on disk, loaded and called the way the
// send protocol does it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QThread>
#include <QVariant>
#include <chrono>
#include <cstdlib>

#include "scenario/qml_script_engine.h"
#include "scenario/scenario_file_text.h"
#include "scenario/script_host.h"
#include "scenario/script_value.h"
#include "support/text_codec.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteFileBytes;

// "Привет" in Windows-1251 and in UTF-8.
// "Привет" in the two encodings a scenario file may have.
const std::string kHelloCp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
// Results are compared with the UTF-8 form, whichever encoding the file used.
const std::string kHelloUtf8 = "Привет";

// A program object to publish, with one of each kind of member.
class Probe : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Label READ Label CONSTANT)
 public:
  // Label is a read-only property, reached as probe.Label and, since members are also published as
  // globals, as Label.
  QString Label() const { return QStringLiteral("probe"); }
  // Wraps its argument in angle brackets, so a test can tell that the call ran.
  Q_INVOKABLE QString Echo(const QString& text) { return "<" + text + ">"; }
  // Keeps the script waiting, as the code dialog does while a person types.
  Q_INVOKABLE int Wait(int milliseconds) {
    // Sleeps in the calling thread; the timeout test relies on this time not counting against the
    // script.
    QThread::msleep(static_cast<unsigned long>(milliseconds));
    return milliseconds;
  }
  Q_INVOKABLE QString Fail(const QString& message) {
    // Setting kHostFailureProperty makes the call fail in the script as a catchable exception
    // whose message is the given text. The next call runs normally.
    setProperty(kHostFailureProperty, message);
    return QString();
  }
};

class ScriptHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Create with no factory uses the real engine.
    ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create();
    ASSERT_TRUE(host) << host.Reason();
    host_ = host.ReleaseValue();
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    // The file goes into the test's own temporary folder, and its full path is what failures
    // report as fileName.
    std::string path = dir_.File(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  std::string Load(const std::string& name, const std::string& bytes) {
    std::string path = Write(name, bytes);
    // Reads and decodes the file, then runs it. Script failures throw ScriptError, and file
    // problems throw Error.
    host_->LoadCodeFromFile(path);
    return path;
  }
  std::string Call(const std::string& name, const std::vector<ScriptValue>& args = {}) {
    // ValueToText turns any result into text, so tests can compare strings.
    return ValueToText(host_->CallFunction(name, args));
  }
  // The failure of a call, or "" when it did not fail.
  ScriptFailure CallFailure(const std::string& name) {
    try {
      host_->CallFunction(name);
    } catch (const ScriptError& error) {
      // Returns the failure record carried by the ScriptError; anything else thrown passes
      // through.
      return error.failure();
    }
    ADD_FAILURE() << name << " did not fail";
    return {};
  }
  ScriptFailure LoadFailure(const std::string& name, const std::string& bytes) {
    try {
      Load(name, bytes);
    } catch (const ScriptError& error) {
      return error.failure();
    }
    ADD_FAILURE() << name << " loaded without failure";
    return {};
  }

  TempDir dir_;
  std::unique_ptr<ScriptHost> host_;
};

TEST_F(ScriptHostTest, LoadingAgainRerunsTopLevelAndRedefinesFunctions) {
  Load("count.jss",
       "var n = 0;\n"
       "function Inc() { n = n + 1; return n; }\n"
       "function Keep() { kept = 'kept'; }\n"
       "function Kept() { return typeof kept == 'undefined' ? 'gone' : kept; }\n");
  // Each call updates the global n: first 1, then 2.
  EXPECT_EQ(Call("Inc"), "1");
  EXPECT_EQ(Call("Inc"), "2");
  host_->CallFunction("Keep");

  // Loading the same file again reruns its top level, while kept, which is set only inside a
  // function, is left alone.
  host_->LoadCodeFromFile(dir_.File("count.jss"));
  EXPECT_EQ(Call("Inc"), "1") << "the top level set n to 0 again";
  EXPECT_EQ(Call("Kept"), "kept") << "a global the file does not assign survives";

  // A changed file replaces the functions of the same name and keeps the others.
  Load("count.jss", "function Inc() { return 'v2'; }\n");
  EXPECT_EQ(Call("Inc"), "v2");
  EXPECT_EQ(Call("Kept"), "kept");
}

TEST_F(ScriptHostTest, ArgumentsAndValuesCrossTheBoundary) {
  Load("args.jss",
       "function Kinds(a, b, c, d) {\n"
       "  return [typeof a, typeof b, typeof c, typeof d, a, b, c, arguments.length].join('|');\n"
       "}\n"
       "function Length(text) { return text.length; }\n"
       "function Same(v) { return v; }\n"
       "function Int() { return 200; }\n"
       "function Negative() { return -1; }\n"
       "function Fraction() { return 2.5; }\n"
       "function Big() { return 4294967296; }\n"
       "function Yes() { return 1 < 2; }\n"
       "function Nothing() { }\n"
       "function Null() { return null; }\n"
       "function List() { return [1, 'a', true]; }\n"
       "function Thing() { return { toString: function () { return 'thing'; } }; }\n");

  // The three values arrive as string, boolean and number. The fourth parameter is undefined, and
  // arguments.length is 3.
  EXPECT_EQ(Call("Kinds", {std::string("+7900"), true, int32_t{-5}}),
            "string|boolean|number|undefined|+7900|true|-5|3");
  EXPECT_EQ(Call("Kinds"), "undefined|undefined|undefined|undefined||||0")
      << "no arguments is an empty argument list";
  EXPECT_EQ(Call("Length", {kHelloUtf8}), "6") << "a Cyrillic text arrives as six letters";
  EXPECT_EQ(Call("Same", {kHelloUtf8}), kHelloUtf8);
  // Every character crosses whole; a script counts UTF-16 units, as the program does.
  EXPECT_EQ(Call("Same", {"Grüße 😀 中文 café"}), "Grüße 😀 中文 café");
  // "a" plus one emoji of two UTF-16 units gives a length of 3.
  EXPECT_EQ(Call("Length", {"a😀"}), "3");

  // Whole numbers in 32-bit range come back as int32_t, and fractions as double.
  EXPECT_EQ(host_->CallFunction("Int"), ScriptValue(int32_t{200}));
  EXPECT_EQ(host_->CallFunction("Negative"), ScriptValue(int32_t{-1}));
  EXPECT_EQ(host_->CallFunction("Fraction"), ScriptValue(2.5));
  // 4294967296 is 2^32, outside int32_t, so it is compared as text.
  EXPECT_EQ(Call("Big"), "4294967296");
  EXPECT_EQ(host_->CallFunction("Yes"), ScriptValue(true));
  EXPECT_EQ(host_->CallFunction("Nothing"), ScriptValue(ScriptUndefined{}));
  EXPECT_EQ(host_->CallFunction("Null"), ScriptValue(ScriptNull{}));
  // Arrays and other objects come back as a ScriptObject holding their string form, here the
  // array's items joined with commas.
  EXPECT_EQ(host_->CallFunction("List"), ScriptValue(ScriptObject{"1,a,true"}));
  // An object's own toString gives its text.
  EXPECT_EQ(Call("Thing"), "thing");
}

TEST_F(ScriptHostTest, UnknownNamesFailAndLeaveTheEngineUsable) {
  Load("s.jss", "var notAFunction = 5;\nfunction Alive() { return 'alive'; }\n");
  // Undefined names and names that are not functions both fail as kNoFunction, with the engine's
  // own message.
  ScriptFailure missing = CallFailure("Request");
  EXPECT_EQ(missing.description, "ReferenceError: Request is not defined");
  EXPECT_EQ(missing.kind, ScriptFailureKind::kNoFunction);
  ScriptFailure notAFunction = CallFailure("notAFunction");
  EXPECT_EQ(notAFunction.description, "TypeError: notAFunction is not a function");
  EXPECT_EQ(notAFunction.kind, ScriptFailureKind::kNoFunction);
  // A failed call leaves the loaded code usable.
  EXPECT_EQ(Call("Alive"), "alive");
}

TEST_F(ScriptHostTest, SyntaxAndRuntimeErrorsNameFileAndLine) {
  std::string good = Load("good.jss", "function Alive() { return 'alive'; }\n");

  ScriptFailure syntax = LoadFailure("bad.jss", "var a = 1;\n\nvar b = 1 +* 2;\nvar c = 3;\n");
  EXPECT_EQ(syntax.kind, ScriptFailureKind::kSyntax);
  EXPECT_THAT(syntax.description, StartsWith("SyntaxError"));
  // fileName is the full path given to LoadCodeFromFile.
  EXPECT_EQ(syntax.fileName, dir_.File("bad.jss"));
  EXPECT_EQ(syntax.line, 3);
  EXPECT_EQ(Call("Alive"), "alive") << "the earlier code is still there";

  std::string runtime = Load("run.jss",
                             "function Request() {\n"
                             "  var x = 1;\n"
                             "  return undefinedThing + x;\n"
                             "}\n");
  try {
    host_->CallFunction("Request");
    FAIL() << "no failure";
  } catch (const Error& error) {
    // A runtime failure gives the engine's error, then the file and line in parentheses.
    EXPECT_EQ(std::string(error.what()),
              "ReferenceError: undefinedThing is not defined (" + runtime + ", line 3)");
  }
  EXPECT_EQ(Call("Alive"), "alive");

  // The top level of a file fails while loading; the functions declared above it stay.
  ScriptFailure top = LoadFailure("top.jss", "function Early() { return 'early'; }\nnull.x = 1;\n");
  // Function declarations are hoisted, so Early exists even though the top level failed.
  EXPECT_EQ(top.kind, ScriptFailureKind::kRuntime);
  EXPECT_THAT(top.description, StartsWith("TypeError"));
  EXPECT_EQ(top.line, 2);
  EXPECT_EQ(Call("Early"), "early");
}

TEST_F(ScriptHostTest, AnythingThrownFailsTheCallWithAClearText) {
  Load("throw.jss",
       "function Number42() { throw 42; }\n"
       "function Null() { throw null; }\n"
       "function Undefined() { throw undefined; }\n"
       "function Text() { throw 'bad thing'; }\n"
       "function Plain() { throw { a: 1 }; }\n"
       "function Custom() { throw { toString: function () { return 'custom'; } }; }\n"
       "function Sneaky() { throw { toString: function () { throw this; } }; }\n"
       "function Typed() { throw new TypeError('typed'); }\n"
       "function Alive() { return 'alive'; }\n");
  // Thrown values that are not Error objects are described as "Uncaught exception:" plus a text
  // form. Strings are quoted, and objects go through toString; when toString itself throws, the
  // result is [object]. A real Error object keeps its own name and message.
  const std::pair<const char*, const char*> cases[] = {
      {"Number42", "Uncaught exception: 42"},
      {"Null", "Uncaught exception: null"},
      {"Undefined", "Uncaught exception: undefined"},
      {"Text", "Uncaught exception: \"bad thing\""},
      {"Plain", "Uncaught exception: [object Object]"},
      {"Custom", "Uncaught exception: custom"},
      {"Sneaky", "Uncaught exception: [object]"},
      {"Typed", "TypeError: typed"},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(CallFailure(name).description, text) << name;
    EXPECT_EQ(Call("Alive"), "alive") << "after " << name;
  }

  ScriptFailure top = LoadFailure("top.jss", "\nthrow 42;\n");
  EXPECT_EQ(top.description, "Uncaught exception: 42");
  EXPECT_EQ(top.line, 2);
  EXPECT_EQ(top.fileName, dir_.File("top.jss"));
}

TEST_F(ScriptHostTest, TheTimeLimitStopsEveryKindOfEndlessScript) {
  // Under a 300 ms limit each endless function must stop with kTimeout and the limit in its text.
  // Each must fire the timeout handler and leave the engine usable.
  host_->SetTimeout(300);
  int timeouts = 0;
  host_->Engine()->SetTimeoutHandler([&] { ++timeouts; });
  Load("loops.jss",
       "function Loop() { while (true) {} }\n"
       "function Stubborn() { for (;;) { try { while (true) {} } catch (e) {} } }\n"
       "function Recurse() { try { return Recurse(); } finally { while (true) {} } }\n"
       "function LoopingValue() { return { toString: function () { for (;;) {} } }; }\n"
       "function LoopingThrow() { throw { toString: function () { for (;;) {} } }; }\n"
       "function Alive() { return 'alive'; }\n");
  // These loop forever, swallow exceptions, loop in a finally after deep recursion, or loop inside
  // toString while the host turns a result or a thrown value into text; each must still be
  // stopped.
  const char* endless[] = {"Loop", "Stubborn", "Recurse", "LoopingValue", "LoopingThrow"};
  for (const char* name : endless) {
    ScriptFailure failure = CallFailure(name);
    EXPECT_EQ(failure.kind, ScriptFailureKind::kTimeout) << name;
    EXPECT_THAT(failure.description, HasSubstr("300 ms")) << name;
    EXPECT_EQ(Call("Alive"), "alive") << "after " << name;
  }
  // One handler call for each of the five endless functions.
  EXPECT_EQ(timeouts, 5);

  // Zero means no limit; the same work fails under a limit of one millisecond.
  Load("busy.jss", "function Busy() { var i = 0; while (i < 30000000) i++; return i; }\n");
  // Thirty million steps outlast a 1 ms limit but finish when there is no limit.
  host_->SetTimeout(1);
  EXPECT_EQ(CallFailure("Busy").kind, ScriptFailureKind::kTimeout);
  host_->SetTimeout(0);
  EXPECT_EQ(Call("Busy"), "30000000");
  host_->SetTimeout(300);

  // Top-level statements are held to the same limit.
  ScriptFailure top = LoadFailure("top.jss", "var i = 0;\nwhile (true) { i++; }\n");
  EXPECT_EQ(top.kind, ScriptFailureKind::kTimeout);
  EXPECT_EQ(Call("Alive"), "alive");
}

// Some work of the engine cannot be interrupted: compiling, and a few built-in functions that
// check the flag only when they are done. When that outlasts the grace after the time limit,
// the run must end rather than hang. Compiling a few megabytes of code stands in for it here,
// under a limit and a grace of a millisecond each: the compiling takes a great many times that
// on the fastest machine, so the watchdog always finds the engine still busy.
void RunUnstoppableWork(const QmlEngineOptions& options) {
  // The factory passes the test's options, so stuckGrace and onStuck reach the engine.
  auto created = ScriptHost::Create([&] { return CreateQmlScriptEngine(options); });
  // Exit codes 100 and 101 mark a failed creation and a SetCode that returned; neither matches
  // what the test expects.
  if (!created) std::_Exit(100);
  std::unique_ptr<ScriptHost> host = created.ReleaseValue();
  host->SetTimeout(1);
  std::string code;
  // 400000 copies of a 15-byte line make 6,000,000 bytes of code.
  for (int i = 0; i < 400000; ++i) code += "var s = 'abc';\n";
  host->SetCode(code);
  std::_Exit(101);  // Not reached.
}

TEST(ScriptHostStuckTest, AnEngineThatCannotBeStoppedEndsTheRun) {
  // The threadsafe style starts the child as a fresh run of the test binary rather than as a plain
  // fork of this threaded process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QmlEngineOptions options;
  options.stuckGrace = std::chrono::milliseconds(1);
  // When onStuck is set, the engine calls it, and exit code 7 shows that it did.
  options.onStuck = [] { std::_Exit(7); };
  EXPECT_EXIT(RunUnstoppableWork(options), ::testing::ExitedWithCode(7), "");

  options.onStuck = nullptr;
  // Without onStuck the process ends with code 255 and a message on standard error containing
  // "could not be stopped".
  EXPECT_EXIT(RunUnstoppableWork(options), ::testing::ExitedWithCode(255), "could not be stopped");
}

// A script that allocates without end is stopped by the memory limit with a failure that
// names it, long before its time limit, and the engine stays usable. A small limit keeps the
// test quick; the default one is the same code with a larger number.
TEST(ScriptHostMemoryTest, TheMemoryLimitStopsAScriptThatAllocatesWithoutEnd) {
  QmlEngineOptions options;
  // 64 << 20 bytes is 64 MiB, the figure the failure text names.
  options.memoryLimitBytes = size_t{64} << 20;
  auto created = ScriptHost::Create([&] { return CreateQmlScriptEngine(options); });
  ASSERT_TRUE(created) << created.Reason();
  std::unique_ptr<ScriptHost> host = created.ReleaseValue();
  // A two-minute limit, so only the memory limit can stop these scripts.
  host->SetTimeout(120000);
  std::vector<std::string> errors;
  // The error handler must receive exactly one failure per stopped call, with the same text the
  // exception carries.
  host->Engine()->SetErrorHandler(
      [&](const ScriptFailure& failure) { errors.push_back(failure.description); });
  TempDir dir;
  std::string path = dir.File("hoard.jss");
  WriteFileBytes(
      path,
      "var kept = [];\n"
      "function Texts() { var a = []; for (var i = 0;; i++) a.push('x'.repeat(65536) + i); }\n"
      "function Objects() { var a = []; for (var i = 0;; i++) a.push({ n: i, s: 'v' + i }); }\n"
      "function Caught() { for (;;) { try { Texts(); } catch (e) {} } }\n"
      "function Global() { for (var i = 0;; i++) kept.push('y'.repeat(65536) + i); }\n"
      "function Modest() {\n"
      "  var a = []; for (var i = 0; i < 16; i++) a.push(new Array(65536).fill(i));\n"
      "  return a.length;\n"
      "}\n"
      "function Alive() { return 'alive'; }\n");
  host->LoadCodeFromFile(path);

  const std::string kStopped = "The script was stopped: it used more than 64 MiB of memory.";
  // Growing strings, growing small objects, catching the failure and retrying, and growing a
  // global array that outlives the call must each stop with kMemory.
  for (const char* name : {"Texts", "Objects", "Caught", "Global"}) {
    errors.clear();
    try {
      host->CallFunction(name);
      ADD_FAILURE() << name << " did not fail";
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.failure().kind, ScriptFailureKind::kMemory) << name;
      EXPECT_EQ(e.failure().description, kStopped) << name;
    }
    EXPECT_EQ(errors, std::vector<std::string>{kStopped}) << name;
    EXPECT_EQ(ValueToText(host->CallFunction("Alive")), "alive") << "after " << name;
  }
  // Eight megabytes are well within the limit.
  EXPECT_EQ(ValueToText(host->CallFunction("Modest")), "16");

  // Top-level statements are held to the same limit.
  try {
    // SetCode runs the text at once, so the endless top level fails inside SetCode.
    host->SetCode("var hoard = [];\nwhile (true) hoard.push('z'.repeat(65536) + hoard.length);\n");
    ADD_FAILURE() << "the endless top-level code did not fail";
  } catch (const ScriptError& e) {
    EXPECT_EQ(e.failure().description, kStopped);
  }
}

TEST_F(ScriptHostTest, TimeInsideProgramObjectsDoesNotCount) {
  Probe probe;
  host_->AddAutoObject("probe", &probe);
  // Each wait alone outlasts the limit, which is far above what the script's own few steps take
  // even on a loaded machine; the call fails if either wait is counted.
  host_->SetTimeout(1000);
  Load("wait.jss", "function Slow() { return probe.Wait(1200) + Wait(1200); }\n");
  // Each Wait returns its milliseconds, so 1200 + 1200 gives 2400.
  EXPECT_EQ(Call("Slow"), "2400");
}

TEST_F(ScriptHostTest, NamedObjectsArePublishedWithTheirOwnMembersOnly) {
  Probe probe;
  QObject unnamed;
  // Published in one bracket: the unnamed object and the null one are skipped.
  host_->BeginUpdate();
  host_->AddAutoObject("probe", &probe);
  host_->AddAutoObject("", &unnamed);
  host_->AddAutoObject("ghost", static_cast<QObject*>(nullptr));
  host_->EndUpdate();

  Load("members.jss",
       "var atLoad = probe.Label + '/' + Label;\n"
       "function AtLoad() { return atLoad; }\n"
       "function Members() { return probe.Echo('a') + Echo('b') + probe.Label + Label; }\n"
       "function Ghost() { return typeof ghost; }\n"
       "function Foreign() {\n"
       "  return [typeof probe.deleteLater, typeof probe.objectName, typeof probe.destroyed,\n"
       "          typeof deleteLater].join(',');\n"
       "}\n"
       "function Overwrite() {\n"
       "  probe.Label = 'changed'; probe.Echo = null; probe = null; return probe.Label;\n"
       "}\n");
  // Objects published before loading are already visible to top-level statements, under their name
  // and as globals.
  EXPECT_EQ(Call("AtLoad"), "probe/probe") << "the object is there for top-level statements";
  EXPECT_EQ(Call("Members"), "<a><b>probeprobe");
  EXPECT_EQ(Call("Ghost"), "undefined");
  // Only Probe's own property and invokable methods are visible. QObject's inherited members and
  // its destroyed signal are absent, both on the object and as globals.
  EXPECT_EQ(Call("Foreign"), "undefined,undefined,undefined,undefined");
  // Writes to published members and to the published name have no effect, so probe.Label still
  // reads "probe" in the same call.
  EXPECT_EQ(Call("Overwrite"), "probe");
  EXPECT_EQ(Call("Members"), "<a><b>probeprobe");

  host_->LoadCodeFromFile(dir_.File("members.jss"));
  EXPECT_EQ(Call("Members"), "<a><b>probeprobe") << "objects stay published across loads";
}

TEST_F(ScriptHostTest, ApplyingAnewForgetsTheOldCode) {
  Probe probe;
  Load("old.jss", "function Old() { return 'old'; }\n");
  host_->ClearCode();
  host_->AddAutoObject("probe", &probe);  // applies: reset, publish, add the (empty) code
  // The apply reset the engine, so code loaded before ClearCode is gone.
  EXPECT_EQ(CallFailure("Old").description, "ReferenceError: Old is not defined");
  Load("new.jss", "function New() { return probe.Label; }\n");
  EXPECT_EQ(Call("New"), "probe");
}

TEST_F(ScriptHostTest, ObjectFailuresAreCatchableScriptErrors) {
  Probe probe;
  host_->AddAutoObject("probe", &probe);
  Load("fail.jss",
       "function Caught() {\n"
       "  try { probe.Fail('no code'); return 'not thrown'; }\n"
       "  catch (e) { return 'caught: ' + e.message; }\n"
       "}\n"
       "function Uncaught() { return Fail('" +
           kHelloCp1251 +
           "'); }\n"
           "function Again() { return probe.Echo('ok'); }\n");
  EXPECT_EQ(Call("Caught"), "caught: no code");
  // The argument is written in Windows-1251 in the file, yet the failure text holds it as UTF-8.
  EXPECT_THAT(CallFailure("Uncaught").description, HasSubstr(kHelloUtf8));
  EXPECT_EQ(Call("Again"), "<ok>") << "a reported failure is used up";
}

TEST_F(ScriptHostTest, ScenarioFilesLoadInEitherEncoding) {
  // Each file defines Hello returning the same word, written in Windows-1251, in UTF-8, in UTF-8
  // after a byte order mark, as escapes after a mark, and in Windows-1251 with CRLF line ends.
  const std::pair<const char*, std::string> files[] = {
      {"cp1251.jss", "function Hello() { return '" + kHelloCp1251 + "'; }\n"},
      {"utf8.jss", "function Hello() { return '" + kHelloUtf8 + "'; }\n"},
      {"bom.jss",
       "\xEF\xBB\xBF"
       "function Hello() { return '" +
           kHelloUtf8 + "'; }\n"},
      {"bom-ascii.jss",
       "\xEF\xBB\xBF"
       "function Hello() { return '\\u041f\\u0440\\u0438\\u0432\\u0435\\u0442'; }\n"},
      {"crlf.jss",
       "// " + kHelloCp1251 + "\r\nfunction Hello()\r\n{ return '" + kHelloCp1251 + "'; }\r\n"},
  };
  for (const auto& [name, bytes] : files) {
    Load(name, bytes);
    // Whatever the file's encoding, Hello returns UTF-8 text.
    EXPECT_EQ(Call("Hello"), kHelloUtf8) << name;
  }
  // Both files read as the same text.
  EXPECT_EQ(ReadScenarioFileText(dir_.File("utf8.jss")),
            "function Hello() { return '" + kHelloUtf8 + "'; }\n");
  EXPECT_EQ(ReadScenarioFileText(dir_.File("cp1251.jss")),
            "function Hello() { return '" + kHelloUtf8 + "'; }\n");
  const std::pair<const char*, ScenarioEncoding> encodings[] = {
      {"cp1251.jss", ScenarioEncoding::kWindows1251},
      {"utf8.jss", ScenarioEncoding::kUtf8},
      {"bom.jss", ScenarioEncoding::kUtf8WithBom},
      {"bom-ascii.jss", ScenarioEncoding::kUtf8WithBom},
  };
  for (const auto& [name, encoding] : encodings) {
    EXPECT_EQ(ReadScenarioFile(dir_.File(name)).encoding, encoding) << name;
  }
  // Plain ASCII bytes are reported as kAscii, not as UTF-8.
  EXPECT_EQ(DecodeScenarioFileBytes("var a = 1;").encoding, ScenarioEncoding::kAscii);
}

TEST_F(ScriptHostTest, BadFilesFailClearly) {
  // Empty: loads, defines nothing.
  Load("empty.jss", "");
  // An empty file loads and defines nothing.
  EXPECT_EQ(CallFailure("Request").description, "ReferenceError: Request is not defined");

  // Binary: a syntax error, not a crash.
  std::string binary(
      "\x7F"
      "ELF\x02\x01\x01\x00\x00\x00\xFF\xFE\x00\x9C",
      14);
  // Arbitrary bytes, and the very deep nesting below, reach the compiler and fail as syntax errors
  // rather than crashing.
  EXPECT_EQ(LoadFailure("binary.jss", binary).kind, ScriptFailureKind::kSyntax);

  // Nesting too deep for the compiler, recursion too deep for the stack.
  EXPECT_EQ(LoadFailure("nested.jss",
                        "x = " + std::string(100000, '[') + std::string(100000, ']') + ";\n")
                .kind,
            ScriptFailureKind::kSyntax);
  Load("recursion.jss",
       "function Deep(n) { return Deep(n + 1) + 1; }\n"
       "function Alive() { return 'alive'; }\n");
  // Endless recursion fails with a RangeError, and the engine stays usable.
  EXPECT_THAT(CallFailure("Deep").description, StartsWith("RangeError"));
  EXPECT_EQ(Call("Alive"), "alive");

  // Missing, a folder, too large: refused before the engine sees anything.
  EXPECT_THROW(host_->LoadCodeFromFile(dir_.File("missing.jss")), Error);
  // A folder path also fails with an Error.
  EXPECT_THROW(host_->LoadCodeFromFile(dir_.path()), Error);
  // The text is doubled from one 15-byte line until it passes kMaxScenarioFileBytes.
  std::string huge = "var s = 'abc';\n";
  while (huge.size() <= kMaxScenarioFileBytes) huge += huge;
  // The order of the handlers matters. A ScriptError would mean the engine saw the file; the size
  // check must instead throw an Error mentioning "too large".
  try {
    Load("huge.jss", huge);
    FAIL() << "a huge file loaded";
  } catch (const ScriptError&) {
    FAIL() << "a huge file reached the engine";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("too large"));
  }
  // The refused loads left the earlier code in place.
  EXPECT_EQ(Call("Alive"), "alive");
}

TEST_F(ScriptHostTest, ScriptsGetNoAccessOfTheirOwn) {
  Load("sandbox.jss",
       "function Globals() {\n"
       "  return [typeof XMLHttpRequest, typeof require, typeof Qt, typeof print,\n"
       "          typeof console, typeof gc, typeof qsTr, typeof importScripts,\n"
       "          typeof WebSocket, typeof fetch, typeof process].join(',');\n"
       "}\n");
  // None of the usual globals for network access, modules, printing, Qt helpers or garbage
  // collection exist for scenario code.
  EXPECT_EQ(Call("Globals"),
            "undefined,undefined,undefined,undefined,undefined,undefined,"
            "undefined,undefined,undefined,undefined,undefined");
  // Dynamic and static imports both fail at load as syntax errors.
  EXPECT_EQ(LoadFailure("import.jss", "import('/etc/passwd');\n").kind, ScriptFailureKind::kSyntax);
  EXPECT_EQ(LoadFailure("static.jss", "import x from '/etc/passwd';\n").kind,
            ScriptFailureKind::kSyntax);
}

}  // namespace
}  // namespace quorvel

#include "script_host_test.moc"
