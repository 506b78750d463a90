#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace quorvel::testing {

// One request as the test site received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query; for a request to a proxy, the whole address
  std::string target;  // path and query as the request line gave them
  std::string body;    // the exact body bytes (empty for multipart/form-data: see parts)
  // The parts of a multipart/form-data body (a form with a file input).
  struct Part {
    std::string name;
    std::string filename;
    std::string content;
  };
  std::vector<Part> parts;
  // The content of the first part with that name, or "" when absent.
  std::string PartContent(const std::string& name) const;
  std::multimap<std::string, std::string> headers;
  // The value of a header (name compared without regard to case), or "" when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

// A local web site for tests: an HTTP server on 127.0.0.1 with a port the system picks, run
// on threads of its own. Every request is recorded before it is answered. Pages are served by
// path; a path nobody registered answers 404 (or the fallback handler, see HandleAll).
//
//   TestSite site;
//   site.Serve("/form", "<html>...</html>");
//   browser.Navigate(site.Url("/form"), ...);
//   EXPECT_EQ(site.RequestsTo("/form").at(0).method, "GET");
class TestSite {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  TestSite();
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by the path.
  std::string Url(const std::string& path = "/") const;

  // Answers every method at that path (the path without its query).
  void Handle(const std::string& path, Handler handler);
  // Serves fixed bytes at that path. The content type defaults to a Windows-1251 HTML page.
  void Serve(const std::string& path, const std::string& body,
             const std::string& contentType = "text/html; charset=windows-1251");
  // Answers every request no path handler took (a proxy sees whole addresses as paths).
  void HandleAll(Handler handler);
  // Makes that path start its answer and never finish it while the site runs.
  void ServeNeverEnding(const std::string& path);

  std::vector<RecordedRequest> Requests() const;
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
  void ClearRequests();

  // For handlers that hold a request open: waits until the site stops or the time has passed.
  void WaitUntilStopping(int milliseconds) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace quorvel::testing
