// The script host's own logic, over a recording engine: what reaches the engine and when.
#include "scenario/script_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QObject>

#include "tests/fakes/fake_script_engine.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using testing::FakeScriptEngine;
using ::testing::HasSubstr;

class ScriptControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The factory hands the new engine to the host and keeps a raw pointer in engine_, only for
    // watching its calls.
    host_ = ScriptHost::Create(
        [this](std::string*) {
          auto engine = std::make_unique<FakeScriptEngine>();
          engine_ = engine.get();
          return std::unique_ptr<ScriptEngine>(std::move(engine));
        },
        &error);
    ASSERT_NE(host_, nullptr) << error;
    // Drops the default-setting calls made during creation, so each test sees only its own calls.
    engine_->calls.clear();
  }

  std::unique_ptr<ScriptHost> host_;
  FakeScriptEngine* engine_ = nullptr;
};

TEST_F(ScriptControlTest, CreationSetsTheEngineDefaults) {
  std::string error;
  FakeScriptEngine* engine = nullptr;
  auto host = ScriptHost::Create(
      [&](std::string*) {
        auto made = std::make_unique<FakeScriptEngine>();
        engine = made.get();
        return std::unique_ptr<ScriptEngine>(std::move(made));
      },
      &error);
  ASSERT_NE(host, nullptr);
  // Creation sends the language, the UI permission and the timeout to the engine in this order,
  // and the host reports the same values.
  EXPECT_THAT(engine->calls,
              ElementsAre("SetLanguage JScript", "SetAllowUI true", "SetTimeout 10000"));
  EXPECT_EQ(host->Language(), "JScript");
  EXPECT_TRUE(host->AllowUI());
  EXPECT_EQ(host->Timeout(), 10000);
}

TEST(ScriptControlCreate, AFailingEngineFailsTheCreationWithTheReason) {
  std::string error;
  auto host = ScriptHost::Create(
      [](std::string* reason) {
        *reason = "no engine here";
        return std::unique_ptr<ScriptEngine>();
      },
      &error);
  EXPECT_EQ(host, nullptr);
  // The reason follows a fixed prefix and a CRLF, whether the factory returns no engine or throws
  // an Error.
  EXPECT_EQ(error, "Microsoft ActiveX Script Control create failed.\r\nno engine here");

  host = ScriptHost::Create(
      [](std::string*) -> std::unique_ptr<ScriptEngine> { throw Error("thrown reason"); }, &error);
  EXPECT_EQ(host, nullptr);
  EXPECT_EQ(error, "Microsoft ActiveX Script Control create failed.\r\nthrown reason");
}

TEST(ScriptControlCreate, WithoutAnEngineNothingIsCalled) {
  std::string error;
  // An empty factory gives a host without an engine. Code, objects and calls are accepted, and a
  // call returns undefined instead of failing.
  auto host = ScriptHost::Create(ScriptEngineFactory(), &error);
  ASSERT_NE(host, nullptr);
  host->SetCode("function f() {}");
  host->AddAutoObject("root", static_cast<QObject*>(nullptr));
  EXPECT_EQ(host->CallFunction("f"), ScriptValue(ScriptUndefined{}));
}

TEST_F(ScriptControlTest, EndOfUpdateAppliesOnceAndSkipsIncompleteItems) {
  QObject first, second, third;
  host_->SetCode("var n = 0;");
  engine_->calls.clear();

  // Between BeginUpdate and EndUpdate changes are only recorded. EndUpdate applies them once:
  // reset, language, each complete object, then the code.
  host_->BeginUpdate();
  host_->AddAutoObject("root", &first);
  host_->AddAutoObject("", &second);                                // no name: skipped
  host_->AddAutoObject("nothing", static_cast<QObject*>(nullptr));  // no object: skipped
  // Items added straight to the collection count too; this one becomes complete once its name is
  // set.
  PublishedObject& late = host_->AutoObjects().Add();
  late.SetAutoObject(&third);
  late.SetAutoObjectName("extra");
  EXPECT_TRUE(engine_->calls.empty()) << "nothing reaches the engine inside the bracket";
  host_->EndUpdate();

  EXPECT_THAT(engine_->calls, ElementsAre("Reset", "SetLanguage JScript", "AddObject root",
                                          "AddObject extra", "AddCode var n = 0;"));
  // Only the two items with both a name and an object are published, in the order they were added.
  ASSERT_EQ(engine_->objects.size(), 2u);
  EXPECT_EQ(engine_->objects[0].object, &first);
  EXPECT_EQ(engine_->objects[0].publishing, MemberPublishing::kMembersAsGlobals);
}

TEST_F(ScriptControlTest, ItemChangesOutsideABracketApplyAtOnce) {
  QObject object;
  PublishedObject& item = host_->AutoObjects().Add();  // one apply
  item.SetAutoObject(&object);                       // another
  item.SetAutoObjectName("root");                    // another
  item.SetAutoObjectName("root");                    // same name: no change
  // Only the third apply finds the item complete, so one object is published.
  EXPECT_EQ(std::count(engine_->calls.begin(), engine_->calls.end(), "Reset"), 3);
  EXPECT_EQ(engine_->objects.size(), 1u);

  PublishedObject& copy = host_->AutoObjects().Add();
  // Assign copies both the name and the object from another item.
  copy.Assign(item);
  EXPECT_EQ(copy.AutoObjectName(), "root");
  EXPECT_EQ(copy.AutoObject(), &object);
}

TEST_F(ScriptControlTest, EveryCodeChangeIsAddedWithoutReset) {
  // SetCode sends AddCode without a Reset, even when the code is unchanged.
  host_->SetCode("a");
  host_->SetCode("a");
  host_->ClearCode();
  host_->ClearCode();  // already empty: no change
  EXPECT_THAT(engine_->calls, ElementsAre("AddCode a", "AddCode a", "AddCode "));
}

TEST_F(ScriptControlTest, ResetOnlyWhenTheEngineHasALanguage) {
  // An engine that never got a language is not reset; it gets the host's language later.
  std::string error;
  FakeScriptEngine* engine = nullptr;
  auto host = ScriptHost::Create(
      [&](std::string*) {
        auto made = std::make_unique<FakeScriptEngine>();
        engine = made.get();
        return std::unique_ptr<ScriptEngine>(std::move(made));
      },
      &error);
  ASSERT_NE(host, nullptr);
  // Play an engine that lost its language.
  engine->SetLanguage("");
  engine->calls.clear();
  // Because the engine's language is empty, ApplyToEngine skips Reset and SetLanguage and only
  // adds the code, which is empty here.
  host->ApplyToEngine();
  EXPECT_THAT(engine->calls, ElementsAre("AddCode "));
}

TEST_F(ScriptControlTest, ChangingTheLanguageEmptiesCodeAndApplies) {
  host_->SetCode("x");
  engine_->calls.clear();
  host_->SetLanguage("JScript");  // unchanged: nothing happens
  EXPECT_TRUE(engine_->calls.empty());
  // A new language empties the code and is passed on. Then the full apply runs: reset, the
  // language again, and the now empty code.
  host_->SetLanguage("JavaScript");
  EXPECT_EQ(host_->Code(), "");
  EXPECT_THAT(engine_->calls,
              ElementsAre("SetLanguage JavaScript", "Reset", "SetLanguage JavaScript", "AddCode "));
}

TEST_F(ScriptControlTest, TimeoutAndAllowUIReachTheEngineWhenChanged) {
  // 10000 is already the timeout, so only the change to 300 reaches the engine.
  host_->SetTimeout(10000);
  host_->SetTimeout(300);
  host_->SetAllowUI(false);
  EXPECT_THAT(engine_->calls, ElementsAre("SetTimeout 300", "SetAllowUI false"));
  EXPECT_EQ(host_->Timeout(), 300);
}

TEST_F(ScriptControlTest, CallFunctionRaisesOnCallFunctionThenRuns) {
  engine_->results["Request"] = std::string("http://127.0.0.1/");
  std::vector<std::string> seen;
  // OnCallFunction receives the host, the name and the arguments before the engine runs the
  // function.
  host_->SetOnCallFunction([&](ScriptHost& sender, const std::string& name,
                               const std::vector<ScriptValue>& params) {
    EXPECT_EQ(&sender, host_.get());
    seen.push_back(name + "/" + std::to_string(params.size()));
  });
  ScriptValue value =
      host_->CallFunction("Request", {std::string("79001234567"), true, int32_t{200}});
  EXPECT_EQ(value, ScriptValue(std::string("http://127.0.0.1/")));
  EXPECT_THAT(seen, ElementsAre("Request/3"));
  ASSERT_EQ(engine_->runArgs.size(), 1u);
  EXPECT_EQ(engine_->runArgs[0][1], ScriptValue(true));

  // A name the engine does not know fails, and is still announced first.
  EXPECT_THROW(host_->CallFunction("Referer"), ScriptError);
  EXPECT_THAT(seen, ElementsAre("Request/3", "Referer/0"));
}

TEST_F(ScriptControlTest, EngineFailuresReachOnErrorAndTheCaller) {
  std::vector<std::string> errors;
  int timeouts = 0;
  // OnError receives each engine failure, from loading code or from a call, while the exception
  // still reaches the caller. OnTimeout fires when the engine raises a timeout.
  host_->SetOnError([&](ScriptHost&, const TawScriptError& error) {
    errors.push_back(error.Error().description);
  });
  host_->SetOnTimeout([&](ScriptHost&) { ++timeouts; });
  engine_->failingCode["bad"] = {ScriptFailureKind::kSyntax, "SyntaxError: x", "f.jss", 2};

  try {
    host_->SetCode("bad");
    FAIL() << "no failure";
  } catch (const ScriptError& failure) {
    // The message is the engine's description followed by the file name and line in parentheses.
    EXPECT_EQ(std::string(failure.what()), "SyntaxError: x (f.jss, line 2)");
    EXPECT_EQ(failure.failure().kind, ScriptFailureKind::kSyntax);
  }
  EXPECT_THROW(host_->CallFunction("Missing"), Error);
  engine_->RaiseTimeout();
  EXPECT_THAT(errors, ElementsAre("SyntaxError: x", "Missing is not defined"));
  EXPECT_EQ(timeouts, 1);
}

}  // namespace
}  // namespace quorvel
