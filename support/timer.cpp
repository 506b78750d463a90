/*
 * Adapts a QTimer to the Timer interface: the QTimer's timeout signal calls whatever handler
 * SetHandler last stored, so a handler can be set after construction or left empty.
 */
#include "support/timer.h"

#include <QTimer>

namespace quorvel {

QtTimer::QtTimer(int milliseconds) : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(milliseconds);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (handler_) handler_();
  });
}

QtTimer::~QtTimer() = default;

void QtTimer::SetInterval(int milliseconds) {
  // QTimer restarts a running timer on every setInterval; an unchanged interval must not.
  if (timer_->interval() != milliseconds) timer_->setInterval(milliseconds);
}

int QtTimer::Interval() const { return timer_->interval(); }

void QtTimer::SetEnabled(bool enabled) {
  // A start() on a running QTimer restarts its countdown, so an unchanged state returns early.
  if (enabled == timer_->isActive()) return;
  if (enabled) {
    timer_->start();
  } else {
    timer_->stop();
  }
}

bool QtTimer::Enabled() const { return timer_->isActive(); }

void QtTimer::SetHandler(std::function<void()> handler) { handler_ = std::move(handler); }

}  // namespace quorvel
