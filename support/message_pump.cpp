#include "support/message_pump.h"

#include <QCoreApplication>
#include <QThread>

namespace quorvel {

void QtMessagePump::ProcessMessages() {
  // Posted deferred deletes are part of what a pending-message pass must finish.
  QCoreApplication::sendPostedEvents(nullptr, 0);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtMessagePump::Sleep(int milliseconds) {
  if (milliseconds > 0) QThread::msleep(static_cast<unsigned long>(milliseconds));
}

}  // namespace quorvel
