/*
 * Starts the test program: an empty or unset Qt platform becomes offscreen, and the registered
 * hooks run before QApplication is constructed, then the tests.
 */
#include "platform/foundation/TestProcess.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    pellora::markTestProcess();
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    pellora::test::runBeforeApplicationHooks();
    QApplication app(argc, argv);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
