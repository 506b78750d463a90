#include "root/root_object.h"

#include <QVariant>
#include <exception>

#include "support/error.h"
#include "support/text_codec.h"

namespace quorvel {
namespace {

// The dynamic property through which a member reports its failure to the script engine.
constexpr char kFailureProperty[] = "scriptFailure";

}  // namespace

RootObject::RootObject(CodeRequest codeRequest, QObject* parent)
    : QObject(parent), codeRequest_(std::move(codeRequest)) {}

QString RootObject::Code(const QString& home, const QString& mask) {
  // The engine calls this method directly; an exception must not travel through it.
  try {
    if (!codeRequest_) throw Error("The code request is not available.");
    return QStringFromUtf8(codeRequest_(home.toStdString(), mask.toStdString()));
  } catch (const std::exception& failure) {
    setProperty(kFailureProperty, QStringFromUtf8(failure.what()));
  } catch (...) {
    setProperty(kFailureProperty, QStringLiteral("The code request failed."));
  }
  return QString();
}

}  // namespace quorvel
