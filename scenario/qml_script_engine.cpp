#include "scenario/qml_script_engine.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QJSValue>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <cmath>
#include <cstdlib>
#include <set>
#include <system_error>

#include <unistd.h>

#include "scenario/script_watchdog.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

// What happens by default when the engine cannot be stopped: nothing else can end the run,
// since the timers of the run wait for the engine's thread, so the process ends as a failure.
void EndStuckRun() {
  static const char kMessage[] =
      "quorvel: the scenario ran past its time limit and could not be stopped; the run ends.\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::_Exit(255);
}

}  // namespace

// The script side calls the program's objects through this gate: it stops the clock while the
// program works and collects the failure a method reports, which the script then throws.
class HostCallGate : public QObject {
  Q_OBJECT
 public:
  explicit HostCallGate(ScriptWatchdog& watchdog) : watchdog_(watchdog) {}

  Q_INVOKABLE void Enter() { watchdog_.Pause(); }

  // Returns the failure message that target reported, or undefined when it reported none.
  Q_INVOKABLE QVariant Leave(QObject* target) {
    watchdog_.Resume();
    if (target == nullptr) return {};
    QVariant failure = target->property(kHostFailureProperty);
    if (!failure.isValid()) return {};
    target->setProperty(kHostFailureProperty, QVariant());
    return failure.toString();
  }

 private:
  ScriptWatchdog& watchdog_;
};

namespace {

// Script helpers, compiled once per engine and held only by the program, so scenarios can
// neither see nor replace them.

// Describes a value for the program while the watchdog still runs: an object's own string
// conversion is script code that may loop or throw.
const char kDescribeSource[] = R"JS(
(function (threw, value) {
  var r = { threw: threw, value: value, text: "", error: false, line: 0, file: "", stack: "" };
  if (value !== null && (typeof value === "object" || typeof value === "function")) {
    try { r.text = String(value); } catch (e) { r.text = "[" + typeof value + "]"; }
    try {
      if (value instanceof Error) {
        r.error = true;
        var line = Number(value.lineNumber);
        r.line = line > 0 ? line : 0;
        r.file = typeof value.fileName === "string" ? value.fileName : "";
        r.stack = typeof value.stack === "string" ? value.stack : "";
      }
    } catch (e) {
      // A value whose fields cannot be read is described by its text alone.
    }
  }
  return r;
})
)JS";

// Calls a global function by name; every exception, whatever was thrown, comes back as a
// record, so that `throw 42` is told apart from `return 42`.
const char kCallSource[] = R"JS(
(function (global, name, args, describe) {
  var f;
  try { f = global[name]; } catch (e) { return describe(true, e); }
  if (typeof f !== "function") return { missing: true, defined: f !== undefined };
  var threw = false, value;
  try { value = f.apply(global, args); } catch (e) { threw = true; value = e; }
  return describe(threw, value);
})
)JS";

// Publishes a program object as a plain script object that forwards to it: the script sees
// only the object's own members, every method call passes through the gate, and a failure the
// method reports is thrown as an Error.
const char kPublishSource[] = R"JS(
(function (global, name, target, properties, methods, gate, asGlobals) {
  function forward(method) {
    return function () {
      var value, failure;
      gate.Enter();
      try { value = target[method].apply(target, arguments); }
      finally { failure = gate.Leave(target); }
      if (failure !== undefined && failure !== null) throw new Error(String(failure));
      return value;
    };
  }
  var proxy = {};
  properties.forEach(function (p) {
    Object.defineProperty(proxy, p, { get: function () { return target[p]; }, enumerable: true });
  });
  methods.forEach(function (m) {
    Object.defineProperty(proxy, m, { value: forward(m), enumerable: true });
  });
  Object.freeze(proxy);
  Object.defineProperty(global, name, { value: proxy, enumerable: true });
  if (asGlobals) {
    properties.forEach(function (p) {
      Object.defineProperty(global, p,
          { get: function () { return proxy[p]; }, enumerable: true, configurable: true });
    });
    methods.forEach(function (m) {
      Object.defineProperty(global, m,
          { value: proxy[m], writable: true, enumerable: true, configurable: true });
    });
  }
})
)JS";

// The file name of the helpers above. An error they throw on behalf of a program object is
// placed where the scenario called the object.
const char kHelperFile[] = "quorvel-script-host";

// The engine names files by URL ("file:///home/u/op.jss", "file:op.jss"); failures name them
// as the program does.
std::string FileNameFromEngine(const QString& name) {
  QString path = name;
  if (path.startsWith(QLatin1String("file://"))) {
    path = path.mid(7);
  } else if (path.startsWith(QLatin1String("file:"))) {
    path = path.mid(5);
  }
  return path.toStdString();
}

// One frame of an evaluation's stack trace is "function:line:column:file".
void PlaceFromTraceFrame(const QString& frame, ScriptFailure& failure) {
  qsizetype first = frame.indexOf(QLatin1Char(':'));
  qsizetype second = first < 0 ? -1 : frame.indexOf(QLatin1Char(':'), first + 1);
  qsizetype third = second < 0 ? -1 : frame.indexOf(QLatin1Char(':'), second + 1);
  if (third < 0) return;
  bool ok = false;
  int line = frame.mid(first + 1, second - first - 1).toInt(&ok);
  if (ok && line > 0) failure.line = line;
  failure.fileName = FileNameFromEngine(frame.mid(third + 1));
}

// Where the description of a thrown value places it. Errors thrown by the helpers are placed
// at the innermost frame of their stack ("function@file:line" lines) outside the helpers.
void PlaceFromDescription(const QJSValue& description, ScriptFailure& failure) {
  failure.line = description.property(QStringLiteral("line")).toInt();
  failure.fileName = FileNameFromEngine(description.property(QStringLiteral("file")).toString());
  if (failure.fileName != kHelperFile) return;
  failure.line = 0;
  failure.fileName.clear();
  const QStringList frames =
      description.property(QStringLiteral("stack")).toString().split(QLatin1Char('\n'));
  for (const QString& frame : frames) {
    QString place = frame.mid(frame.lastIndexOf(QLatin1Char('@')) + 1);
    qsizetype colon = place.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    std::string file = FileNameFromEngine(place.left(colon));
    if (file == kHelperFile) continue;
    failure.fileName = file;
    failure.line = place.mid(colon + 1).toInt();
    return;
  }
}

// "512 MiB"; a limit that is no whole number of mebibytes is given in bytes.
std::string MebibytesText(size_t bytes) {
  constexpr size_t kMebibyte = size_t{1} << 20;
  if (bytes % kMebibyte == 0) return std::to_string(bytes / kMebibyte) + " MiB";
  return std::to_string(bytes) + " bytes";
}

bool IsSupportedLanguage(const std::string& language) {
  QString name = QString::fromLatin1(language.c_str()).toLower();
  return name == QLatin1String("jscript") || name == QLatin1String("javascript");
}

QJSValue ToEngineValue(const ScriptValue& value) {
  struct Visitor {
    QJSValue operator()(const ScriptUndefined&) const { return QJSValue(QJSValue::UndefinedValue); }
    QJSValue operator()(const ScriptNull&) const { return QJSValue(QJSValue::NullValue); }
    QJSValue operator()(const std::string& text) const { return QJSValue(QStringFromUtf8(text)); }
    QJSValue operator()(bool flag) const { return QJSValue(flag); }
    QJSValue operator()(int32_t number) const { return QJSValue(static_cast<int>(number)); }
    QJSValue operator()(double number) const { return QJSValue(number); }
    QJSValue operator()(const ScriptObject& object) const {
      return QJSValue(QStringFromUtf8(object.text));
    }
  };
  return std::visit(Visitor{}, value);
}

// A primitive value as the program keeps it; objects arrive as their text, taken by the
// describe helper while the watchdog still ran.
ScriptValue FromDescription(const QJSValue& description) {
  QJSValue value = description.property(QStringLiteral("value"));
  if (value.isUndefined()) return ScriptUndefined{};
  if (value.isNull()) return ScriptNull{};
  if (value.isBool()) return value.toBool();
  if (value.isString()) return value.toString().toStdString();
  if (value.isNumber()) {
    double number = value.toNumber();
    if (std::isfinite(number) && number == std::trunc(number) && number >= INT32_MIN &&
        number <= INT32_MAX && !(number == 0 && std::signbit(number))) {
      return static_cast<int32_t>(number);
    }
    return number;
  }
  return ScriptObject{(description.property(QStringLiteral("text")).toString()).toStdString()};
}

class QmlScriptEngine : public ScriptEngine {
 public:
  explicit QmlScriptEngine(const QmlEngineOptions& options)
      : watchdog_(options.stuckGrace, options.onStuck ? options.onStuck : EndStuckRun,
                  options.memoryLimitBytes),
        gate_(watchdog_) {
    Rebuild();
  }
  ~QmlScriptEngine() override { DropEngine(); }

  std::string Language() const override { return language_; }
  void SetLanguage(const std::string& language) override {
    if (!IsSupportedLanguage(language)) {
      throw Error("The script language \"" + language + "\" is not supported.");
    }
    language_ = language;
  }

  void SetTimeout(int milliseconds) override { timeout_ = milliseconds; }
  int Timeout() const override { return timeout_; }

  void Reset() override { Rebuild(); }

  void AddObject(const std::string& name, QObject* object, MemberPublishing publishing) override {
    if (object == nullptr || name.empty()) return;
    // The program owns its objects; the engine's garbage collector must never delete them.
    QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    const QMetaObject* meta = object->metaObject();
    QJSValue properties = engine_->newArray();
    QJSValue methods = engine_->newArray();
    quint32 propertyCount = 0;
    quint32 methodCount = 0;
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
      properties.setProperty(propertyCount++, QString::fromLatin1(meta->property(i).name()));
    }
    std::set<QByteArray> seen;  // Overloads share one name.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
      QMetaMethod method = meta->method(i);
      if (method.access() != QMetaMethod::Public) continue;
      if (method.methodType() != QMetaMethod::Method && method.methodType() != QMetaMethod::Slot) {
        continue;
      }
      if (!seen.insert(method.name()).second) continue;
      methods.setProperty(methodCount++, QString::fromLatin1(method.name()));
    }
    QJSValue result =
        publish_.call({engine_->globalObject(), QStringFromUtf8(name), engine_->newQObject(object),
                       properties, methods, engine_->newQObject(&gate_),
                       QJSValue(publishing == MemberPublishing::kMembersAsGlobals)});
    if (result.isError()) {
      throw Error("The object \"" + name +
                  "\" cannot be published: " + result.toString().toStdString());
    }
  }

  void AddCode(const std::string& text, const std::string& fileName) override {
    RequireLanguage();
    QString program = QStringFromUtf8(text);
    QString file = QStringFromUtf8(fileName);
    QStringList trace;
    QJSValue result;
    QJSValue description;
    RaiseIfStopped(Guarded([&] {
      result = engine_->evaluate(program, file, 1, &trace);
      // A completion value such as `e = new Error()` is no failure; only a thrown value
      // leaves a stack trace behind.
      if (!trace.isEmpty()) description = describe_.call({QJSValue(true), result});
    }));
    if (trace.isEmpty()) return;

    ScriptFailure failure;
    bool syntax = description.property(QStringLiteral("error")).toBool() &&
                  result.errorType() == QJSValue::SyntaxError;
    failure.kind = syntax ? ScriptFailureKind::kSyntax : ScriptFailureKind::kRuntime;
    failure.description = ThrownText(description);
    PlaceFromDescription(description, failure);
    if (failure.line <= 0 || failure.fileName.empty()) {
      ScriptFailure place;
      PlaceFromTraceFrame(trace.front(), place);
      if (failure.line <= 0) failure.line = place.line;
      if (failure.fileName.empty()) failure.fileName = place.fileName;
    }
    if (failure.fileName.empty()) failure.fileName = fileName;
    RaiseFailure(std::move(failure));
  }

  ScriptValue Run(const std::string& name, const std::vector<ScriptValue>& args) override {
    RequireLanguage();
    QJSValue array = engine_->newArray(static_cast<uint>(args.size()));
    for (size_t i = 0; i < args.size(); ++i) {
      array.setProperty(static_cast<quint32>(i), ToEngineValue(args[i]));
    }
    QJSValue description;
    RaiseIfStopped(Guarded([&] {
      description = call_.call({engine_->globalObject(), QStringFromUtf8(name), array, describe_});
    }));
    if (description.isError()) {
      // Only the engine itself can make the helper fail, e.g. when it runs out of memory.
      RaiseFailure({ScriptFailureKind::kRuntime, description.toString().toStdString(), "", 0});
    }
    if (description.property(QStringLiteral("missing")).toBool()) {
      bool defined = description.property(QStringLiteral("defined")).toBool();
      RaiseFailure({ScriptFailureKind::kNoFunction,
                    defined ? "TypeError: " + name + " is not a function"
                            : "ReferenceError: " + name + " is not defined",
                    "", 0});
    }
    if (description.property(QStringLiteral("threw")).toBool()) {
      ScriptFailure failure;
      failure.description = ThrownText(description);
      PlaceFromDescription(description, failure);
      RaiseFailure(std::move(failure));
    }
    return FromDescription(description);
  }

  void SetErrorHandler(std::function<void(const ScriptFailure&)> handler) override {
    errorHandler_ = std::move(handler);
  }
  void SetTimeoutHandler(std::function<void()> handler) override {
    timeoutHandler_ = std::move(handler);
  }

 private:
  // A fresh QJSEngine: nothing of the old global module survives.
  void Rebuild() {
    DropEngine();
    engine_ = std::make_unique<QJSEngine>();
    watchdog_.SetEngine(engine_.get());
    // The gate belongs to the program, like every published object.
    QJSEngine::setObjectOwnership(&gate_, QJSEngine::CppOwnership);
    describe_ =
        engine_->evaluate(QString::fromLatin1(kDescribeSource), QString::fromLatin1(kHelperFile));
    call_ = engine_->evaluate(QString::fromLatin1(kCallSource), QString::fromLatin1(kHelperFile));
    publish_ =
        engine_->evaluate(QString::fromLatin1(kPublishSource), QString::fromLatin1(kHelperFile));
  }

  // Values of an engine must be let go before the engine itself.
  void DropEngine() {
    describe_ = QJSValue();
    call_ = QJSValue();
    publish_ = QJSValue();
    watchdog_.SetEngine(nullptr);
    engine_.reset();
  }

  void RequireLanguage() const {
    if (language_.empty()) throw Error("The script language is not set.");
  }

  // Runs body with the watchdog armed and tells whether the watchdog stopped it. Calls nested
  // in a run (a published object calling back into the engine) run under the outer run's
  // clock and memory count.
  template <typename Body>
  StopReason Guarded(Body&& body) {
    if (depth_ > 0) {
      body();
      return StopReason::kNone;
    }
    ++depth_;
    watchdog_.Arm(timeout_);
    body();
    StopReason stopped = watchdog_.Disarm();
    engine_->setInterrupted(false);
    --depth_;
    // What the stopped run allocated is garbage now unless the script kept it in a global;
    // collecting it at once gives the memory back before the program goes on.
    if (stopped == StopReason::kMemoryLimit) engine_->collectGarbage();
    return stopped;
  }

  void RaiseIfStopped(StopReason stopped) {
    switch (stopped) {
      case StopReason::kNone:
        return;
      case StopReason::kTimeLimit:
        RaiseTimeout();
      case StopReason::kMemoryLimit:
        RaiseFailure({ScriptFailureKind::kMemory,
                      "The script was stopped: it used more than " +
                          MebibytesText(watchdog_.MemoryLimitBytes()) + " of memory.",
                      "", 0});
    }
  }

  static std::string ThrownText(const QJSValue& description) {
    QJSValue value = description.property(QStringLiteral("value"));
    if (description.property(QStringLiteral("error")).toBool()) {
      return (description.property(QStringLiteral("text")).toString()).toStdString();
    }
    std::string shown;
    if (value.isString()) {
      shown = "\"" + value.toString().toStdString() + "\"";
    } else if (value.isUndefined() || value.isNull() || value.isBool() || value.isNumber()) {
      shown = value.toString().toStdString();
    } else {
      shown = (description.property(QStringLiteral("text")).toString()).toStdString();
    }
    return "Uncaught exception: " + shown;
  }

  [[noreturn]] void RaiseFailure(ScriptFailure failure) {
    if (errorHandler_) errorHandler_(failure);
    throw ScriptError(std::move(failure));
  }

  [[noreturn]] void RaiseTimeout() {
    if (timeoutHandler_) timeoutHandler_();
    throw ScriptError({ScriptFailureKind::kTimeout,
                       "The script was stopped: it ran longer than its time limit of " +
                           std::to_string(timeout_) + " ms.",
                       "", 0});
  }

  ScriptWatchdog watchdog_;
  HostCallGate gate_;
  std::unique_ptr<QJSEngine> engine_;
  QJSValue describe_;
  QJSValue call_;
  QJSValue publish_;
  std::string language_;
  int timeout_ = 10000;
  int depth_ = 0;
  std::function<void(const ScriptFailure&)> errorHandler_;
  std::function<void()> timeoutHandler_;
};

}  // namespace

ErrorOr<std::unique_ptr<ScriptEngine>> CreateQmlScriptEngine() {
  return CreateQmlScriptEngine(QmlEngineOptions());
}

ErrorOr<std::unique_ptr<ScriptEngine>> CreateQmlScriptEngine(const QmlEngineOptions& options) {
  using Result = ErrorOr<std::unique_ptr<ScriptEngine>>;
  if (QCoreApplication::instance() == nullptr) {
    return Result::Failure("The script engine needs the application object, which does not exist.");
  }
  try {
    return std::unique_ptr<ScriptEngine>(std::make_unique<QmlScriptEngine>(options));
  } catch (const std::system_error& failure) {
    // The watchdog thread could not be started.
    return Result::Failure(failure.what());
  } catch (const std::bad_alloc&) {
    return Result::Failure("Out of memory.");
  }
}

}  // namespace quorvel

#include "qml_script_engine.moc"
