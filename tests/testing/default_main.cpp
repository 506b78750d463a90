// The main of every test executable that does not bring its own. A static library member is
// linked only when nothing else defines main, so a test file's own main wins.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
