#include <gmock/gmock.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    ::testing::InitGoogleMock(&argc, argv);
    // ctest sets it; this keeps a direct run (and test discovery) off any display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
