#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace quorvel {

// The root object, the one program object that scenarios see, as "root". Its members are also
// reachable as globals without the prefix:
//   root.Name                 "Root", always;
//   root.Code(home, mask)     the picture code the user typed, or an empty text.
//
// A failure inside a member never leaves it as an exception: it is handed to the script
// engine through the dynamic property "scriptFailure" and reaches the scenario as a run-time
// error with the failure's message, which the scenario may catch.
class RootObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Name READ Name CONSTANT)

 public:
  // The code request behind Code: home address and mask in, the code out (UTF-8
  // texts). It may raise quorvel::Error.
  using CodeRequest = std::function<std::string(const std::string& home, const std::string& mask)>;

  static constexpr char kPublishedName[] = "root";

  explicit RootObject(CodeRequest codeRequest = {}, QObject* parent = nullptr);

  void SetCodeRequest(CodeRequest codeRequest) { codeRequest_ = std::move(codeRequest); }

  QString Name() const { return QStringLiteral("Root"); }

  // Both arguments arrive as texts, whatever the scenario passed.
  Q_INVOKABLE QString Code(const QString& home, const QString& mask);

 private:
  CodeRequest codeRequest_;
};

}  // namespace quorvel
