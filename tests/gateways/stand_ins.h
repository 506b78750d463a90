#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/testing/test_site.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quorvel::testing {

// One message a stand-in took, as the gateway behind that interface would pass it on.
struct TakenMessage {
  std::vector<std::string> to;  // the recipients, as the request named them
  std::string from;             // the sender the request named, "" when none
  std::string text;             // the message text in UTF-8
  std::string coding;           // the coding or unicode flag the request gave, "" when none
};

// A local stand-in of an SMS gateway's HTTP interface, written from that interface's public
// description: it checks the credentials, answers as the gateway does (its error answers
// included) and records every message it took. It runs on a TestSite on 127.0.0.1, whose
// record of the raw requests stays available.
class GatewayStandIn {
 public:
  virtual ~GatewayStandIn() = default;

  // The address a scenario's Gateway constant gets for this stand-in.
  virtual std::string Address() const = 0;
  std::vector<TakenMessage> Taken() const;
  const TestSite& site() const { return site_; }
  // Runs the function on the site's thread before every answer: a test can hold a request
  // open to look at the client while it waits. Set it before the first request.
  void SetBeforeAnswer(std::function<void()> function) { beforeAnswer_ = std::move(function); }

 protected:
  void Take(TakenMessage message);
  void BeforeAnswer() const {
    if (beforeAnswer_) beforeAnswer_();
  }

  TestSite site_;

 private:
  mutable std::mutex mutex_;
  std::vector<TakenMessage> taken_;
  std::function<void()> beforeAnswer_;
};

// Jasmin's HTTP API: GET or POST /send with username, password, to, content or hex-content,
// coding and from; 200 Success "<id>", 400, 403 and 412 with Error "<reason>".
class JasminStandIn : public GatewayStandIn {
 public:
  JasminStandIn(std::string username, std::string password);
  std::string Address() const override { return site_.Url(""); }

 private:
  void Send(const httplib::Request& request, httplib::Response& response);
  std::string username_, password_;
  std::atomic<int> next_ = 0;  // numbers the answers; requests come on several threads
};

// playSMS's web services: GET <folder>/index.php?app=ws&u=&h=&op=pv&to=&msg=&unicode=&format=;
// JSON answers, {"data":[{"status":"OK",...}]} or {"status":"ERR","error":"<number>",...}.
class PlaySmsStandIn : public GatewayStandIn {
 public:
  PlaySmsStandIn(std::string user, std::string token);
  std::string Address() const override { return site_.Url("/playsms"); }

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);
  std::string user_, token_;
  std::atomic<int> next_ = 0;  // numbers the answers; requests come on several threads
};

// The REST API of a phone used as a gateway: POST /message (or /messages) with JSON
// {"message" or "textMessage":{"text"}, "phoneNumbers":[...]}, HTTP Basic authentication;
// 202 with the message's state, 400 and 401 with JSON {"code","message"}.
class PhoneGatewayStandIn : public GatewayStandIn {
 public:
  PhoneGatewayStandIn(std::string user, std::string password);
  std::string Address() const override { return site_.Url(""); }

 private:
  void Send(const httplib::Request& request, httplib::Response& response);
  std::string user_, password_;
  std::atomic<int> next_ = 0;  // numbers the answers; requests come on several threads
};

// A hosted REST API with an account id and a token: POST
// /v1/Accounts/<account id>/Messages.json with the form fields To, From and Body and HTTP Basic
// authentication (account id and token); 201 with the message as JSON, 4xx with JSON
// {"code","message","more_info","status"}.
class HostedApiStandIn : public GatewayStandIn {
 public:
  HostedApiStandIn(std::string account, std::string token);
  std::string Address() const override { return site_.Url("/v1"); }

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);
  std::string account_, token_;
  std::atomic<int> next_ = 0;  // numbers the answers; requests come on several threads
};

// The fields of a form-urlencoded text ("a=1&b=%D0%9F"), decoded to bytes ("+" is a blank), in
// order; a name given twice appears twice.
std::vector<std::pair<std::string, std::string>> ParseFormFields(const std::string& text);
// The value of the first field of that name, or "" when absent.
std::string FormField(const std::vector<std::pair<std::string, std::string>>& fields,
                      const std::string& name);
// The user and password of an "Authorization: Basic ..." value; false when it is none.
bool ParseBasicAuthorization(const std::string& value, std::string& user, std::string& password);
// UTF-16 big-endian bytes to UTF-8; surrogate pairs are joined.
std::string Utf16BeToUtf8(const std::string& bytes);

}  // namespace quorvel::testing

namespace quorvel::testing {

// The text of examples/scenarios/<name>.jss with the values of some of its top-level constants
// (`var Gateway = "...";`) replaced, as a user edits a copy for an installation. A constant
// the file does not have adds a test failure.
std::string ExampleScenario(const std::string& name,
                            const std::vector<std::pair<std::string, std::string>>& constants);

}  // namespace quorvel::testing
