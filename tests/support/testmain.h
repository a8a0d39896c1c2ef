// Every test program fails on a Qt warning that a QObject, a socket notifier
// or a timer was used from another thread than its own: such a use works by
// luck and breaks under load. ORVEX_TEST_MAIN replaces QTEST_MAIN for that.
#pragma once

#include <QtTest>

namespace testing {

// Installs the message handler. With abortOnWarning the program ends at the
// first such warning (a failed test); without, they are counted.
void installThreadWarningHandler(bool abortOnWarning);
int threadWarnings();

// The arguments for QTest::qExec. Where no test function is named on the
// command line:
// - ORVEX_TEST_SHARD=K/N in the environment runs only every Nth test
//   function of the object, starting with the Kth (counted from 1): a long
//   suite split into parts that CTest runs side by side;
// - ORVEX_TEST_EXCEPT=f,g runs every test function but those (which CTest
//   runs as a part of their own, alone).
QStringList shardArguments(const QObject &testObject, const QStringList &arguments);

}  // namespace testing

#define ORVEX_TEST_MAIN(TestObject)                                                                                    \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        testing::installThreadWarningHandler(true);                                                                    \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, testing::shardArguments(tc, app.arguments()));                                        \
    }

#define ORVEX_TEST_GUILESS_MAIN(TestObject)                                                                            \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        testing::installThreadWarningHandler(true);                                                                    \
        QCoreApplication app(argc, argv);                                                                              \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, testing::shardArguments(tc, app.arguments()));                                        \
    }
