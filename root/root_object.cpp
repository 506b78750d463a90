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
    return QStringFromCp1251(codeRequest_(QStringToCp1251(home), QStringToCp1251(mask)));
  } catch (const std::exception& failure) {
    setProperty(kFailureProperty, QStringFromCp1251(failure.what()));
  } catch (...) {
    setProperty(kFailureProperty, QStringLiteral("The code request failed."));
  }
  return QString();
}

}  // namespace quorvel
