// The root object as scenarios see it, published in the real script host.
#include "root/root_object.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scenario/script_host.h"
#include "support/error.h"
#include "tests/testing/process_runner.h"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kHome = "http://127.0.0.1/смс";
const std::string kMask = "код(\\d+)";

class RootObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorOr<std::unique_ptr<ScriptHost>> host = ScriptHost::Create();
    ASSERT_TRUE(host) << host.Reason();
    host_ = host.ReleaseValue();
    // Published the way the run root publishes it.
    root_ = std::make_shared<RootObject>([this](const std::string& home, const std::string& mask) {
      requests_.push_back(home + " | " + mask);
      if (request_) return request_(home, mask);
      return std::string("1234");
    });
    host_->BeginUpdate();
    host_->AddAutoObject(RootObject::kPublishedName, root_);
    host_->EndUpdate();
  }

  void Load(const std::string& code) {
    std::string path = dir_.File("root.jss");
    testing::WriteFileBytes(path, code);
    host_->LoadCodeFromFile(path);
  }
  std::string Call(const std::string& name, const std::vector<ScriptValue>& args = {}) {
    return ValueToText(host_->CallFunction(name, args));
  }

  testing::TempDir dir_;
  std::unique_ptr<ScriptHost> host_;
  std::shared_ptr<RootObject> root_;
  std::vector<std::string> requests_;
  RootObject::CodeRequest request_;
};

TEST_F(RootObjectTest, NameIsRootAsMemberAndAsGlobalFromTheFirstLoad) {
  Load(
      "var seen = root.Name + ',' + Name;\n"
      "function Seen() { return seen; }\n"
      "function Now() { return root.Name + ',' + Name; }\n");
  EXPECT_EQ(Call("Seen"), "Root,Root");
  EXPECT_EQ(Call("Now"), "Root,Root");
  EXPECT_EQ(root_->Name(), QStringLiteral("Root"));
}

TEST_F(RootObjectTest, CodeForwardsBothTextsAndReturnsTheAnswer) {
  request_ = [](const std::string&, const std::string&) { return std::string("абв😀"); };
  Load(
      "function Member(home, mask) { return root.Code(home, mask); }\n"
      "function Global(home, mask) { return Code(home, mask); }\n"
      "function Numbers() { return root.Code(12, true); }\n");
  EXPECT_EQ(Call("Member", {kHome, kMask}), "абв😀");
  EXPECT_EQ(Call("Global", {kHome, kMask}), "абв😀");
  Call("Numbers");
  EXPECT_THAT(requests_, ElementsAre(kHome + " | " + kMask, kHome + " | " + kMask, "12 | true"));
}

TEST_F(RootObjectTest, AFailedCodeRequestIsACatchableScriptError) {
  request_ = [](const std::string&, const std::string&) -> std::string {
    throw Error("Нет картинки");
  };
  Load(
      "function Caught() {\n"
      "  try { return root.Code('h', 'm'); } catch (e) { return 'caught: ' + e.message; }\n"
      "}\n"
      "function Uncaught() {\n"
      "  return Code('h', 'm');\n"
      "}\n");
  EXPECT_EQ(Call("Caught"), "caught: Нет картинки");
  try {
    host_->CallFunction("Uncaught");
    FAIL() << "no failure";
  } catch (const Error& error) {
    // The failure is placed where the scenario called the object.
    EXPECT_EQ(std::string(error.what()),
              "Error: Нет картинки (" + dir_.File("root.jss") + ", line 5)");
  }
  // The next request that works is not spoiled by the earlier failure.
  request_ = {};
  EXPECT_EQ(Call("Caught"), "1234");
}

TEST_F(RootObjectTest, WithoutACodeRequestCodeFails) {
  root_->SetCodeRequest({});
  Load("function Ask() { try { return Code('h', 'm'); } catch (e) { return e.message; } }\n");
  EXPECT_EQ(Call("Ask"), "The code request is not available.");
}

TEST_F(RootObjectTest, WaitingForThePersonDoesNotCountAgainstTheTimeLimit) {
  // Each wait for the person alone outlasts the limit, which is far above what the script's own
  // few steps take even on a loaded machine; the call fails if either wait is counted.
  host_->SetTimeout(1000);
  request_ = [](const std::string&, const std::string&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    return std::string("42");
  };
  Load("function Ask() { return root.Code('h', 'm') + Code('h', 'm'); }\n");
  EXPECT_EQ(Call("Ask"), "4242");
}

}  // namespace
}  // namespace quorvel
