// The script host's own logic, over a recording engine: what reaches the engine and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>

#include "scenario/script_host.h"
#include "tests/fakes/fake_script_engine.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using testing::FakeScriptEngine;

// A factory whose engines record every call; the last one made is in *made.
ScriptEngineFactory RecordingFactory(FakeScriptEngine** made) {
  // The engine goes to the host; *made is only a raw pointer for watching its calls.
  return [made]() -> ErrorOr<std::unique_ptr<ScriptEngine>> {
    auto engine = std::make_unique<FakeScriptEngine>();
    *made = engine.get();
    return std::unique_ptr<ScriptEngine>(std::move(engine));
  };
}

class ScriptHostEngineCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create(RecordingFactory(&engine_));
    // ErrorOr is true on success; Reason gives the text when it failed.
    ASSERT_TRUE(host) << host.Reason();
    // ReleaseValue moves the host out of the ErrorOr.
    host_ = host.ReleaseValue();
    engine_->calls.clear();
  }

  std::unique_ptr<ScriptHost> host_;
  FakeScriptEngine* engine_ = nullptr;
};

TEST_F(ScriptHostEngineCallsTest, CreationSetsTheEngineDefaults) {
  FakeScriptEngine* engine = nullptr;
  auto host = ScriptHost::Create(RecordingFactory(&engine));
  ASSERT_TRUE(host);
  // Creation sends exactly the language and the timeout.
  EXPECT_THAT(engine->calls, ElementsAre("SetLanguage JScript", "SetTimeout 10000"));
  EXPECT_EQ(host.Value()->Timeout(), 10000);
}

TEST(ScriptHostCreate, AFailingEngineFailsTheCreationWithTheReason) {
  // A Failure result and a thrown Error both end up as the reason, after the fixed prefix and a
  // CRLF.
  auto host = ScriptHost::Create(
      [] { return ErrorOr<std::unique_ptr<ScriptEngine>>::Failure("no engine here"); });
  EXPECT_FALSE(host);
  EXPECT_EQ(host.Reason(), "Microsoft ActiveX Script Control create failed.\r\nno engine here");

  auto thrown = ScriptHost::Create(
      []() -> ErrorOr<std::unique_ptr<ScriptEngine>> { throw Error("thrown reason"); });
  EXPECT_FALSE(thrown);
  EXPECT_EQ(thrown.Reason(), "Microsoft ActiveX Script Control create failed.\r\nthrown reason");
}

TEST(ScriptHostCreate, WithoutAnEngineNothingIsCalled) {
  // A default-constructed factory means no engine; calls still succeed and return undefined.
  auto created = ScriptHost::Create(ScriptEngineFactory());
  ASSERT_TRUE(created);
  std::unique_ptr<ScriptHost> host = created.ReleaseValue();
  host->SetCode("function f() {}");
  host->AddAutoObject("root", static_cast<QObject*>(nullptr));
  EXPECT_EQ(host->CallFunction("f"), ScriptValue(ScriptUndefined{}));
}

TEST_F(ScriptHostEngineCallsTest, EndOfUpdateAppliesOnceAndSkipsIncompleteItems) {
  QObject first, second;
  host_->SetCode("var n = 0;");
  engine_->calls.clear();

  // Nothing reaches the engine until EndUpdate. The single apply then publishes only the item that
  // has both a name and an object.
  host_->BeginUpdate();
  host_->AddAutoObject("root", &first);
  host_->AddAutoObject("", &second);                                // no name: skipped
  host_->AddAutoObject("nothing", static_cast<QObject*>(nullptr));  // no object: skipped
  EXPECT_TRUE(engine_->calls.empty()) << "nothing reaches the engine inside the bracket";
  host_->EndUpdate();

  EXPECT_THAT(engine_->calls,
              ElementsAre("Reset", "SetLanguage JScript", "AddObject root", "AddCode var n = 0;"));
  ASSERT_EQ(engine_->objects.size(), 1u);
  EXPECT_EQ(engine_->objects[0].object, &first);
  EXPECT_EQ(engine_->objects[0].publishing, MemberPublishing::kMembersAsGlobals);
}

TEST_F(ScriptHostEngineCallsTest, EveryCodeChangeIsAddedWithoutReset) {
  // Each SetCode adds code without a reset, even when the code is unchanged.
  host_->SetCode("a");
  host_->SetCode("a");
  host_->ClearCode();
  host_->ClearCode();  // already empty: no change
  EXPECT_THAT(engine_->calls, ElementsAre("AddCode a", "AddCode a", "AddCode "));
}

TEST_F(ScriptHostEngineCallsTest, ResetOnlyWhenTheEngineHasALanguage) {
  // An engine that never got a language is not reset; it gets the host's language later.
  // Play an engine that lost its language.
  engine_->SetLanguage("");
  engine_->calls.clear();
  // This apply finds the engine's language empty, so it skips Reset and SetLanguage and only adds
  // the empty code.
  host_->AddAutoObject("", static_cast<QObject*>(nullptr));  // applies, publishes nothing
  EXPECT_THAT(engine_->calls, ElementsAre("AddCode "));
}

TEST_F(ScriptHostEngineCallsTest, TimeoutReachesTheEngineWhenChanged) {
  // 10000 is already set, so only 300 is sent.
  host_->SetTimeout(10000);
  host_->SetTimeout(300);
  EXPECT_THAT(engine_->calls, ElementsAre("SetTimeout 300"));
  EXPECT_EQ(host_->Timeout(), 300);
}

TEST_F(ScriptHostEngineCallsTest, CallFunctionRunsTheEngine) {
  engine_->results["Request"] = std::string("http://127.0.0.1/");
  // The three arguments reach the engine unchanged and in order, so the bool is at index 1.
  ScriptValue value =
      host_->CallFunction("Request", {std::string("79001234567"), true, int32_t{200}});
  EXPECT_EQ(value, ScriptValue(std::string("http://127.0.0.1/")));
  ASSERT_EQ(engine_->runArgs.size(), 1u);
  EXPECT_EQ(engine_->runArgs[0][1], ScriptValue(true));

  // A name the engine does not know fails.
  EXPECT_THROW(host_->CallFunction("Referer"), ScriptError);
}

TEST_F(ScriptHostEngineCallsTest, EngineFailuresReachTheCaller) {
  engine_->failingCode["bad"] = {ScriptFailureKind::kSyntax, "SyntaxError: x", "f.jss", 2};
  try {
    host_->SetCode("bad");
    FAIL() << "no failure";
  } catch (const ScriptError& failure) {
    EXPECT_EQ(std::string(failure.what()), "SyntaxError: x (f.jss, line 2)");
    EXPECT_EQ(failure.failure().kind, ScriptFailureKind::kSyntax);
  }
  // A call to a function the engine does not have throws as well.
  EXPECT_THROW(host_->CallFunction("Missing"), Error);
}

}  // namespace
}  // namespace quorvel
