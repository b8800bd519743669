#include "platform/SocketUdpEndpoint.h"
#include "platform/TickSource.h"
#include "win32/RegistrySettingsStore.h"
#include "win32/SingleCopy.h"
#include "win32/uUdpChat.h"

#include <objbase.h>
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand)
{
    // One copy per user: a second start brings the running one forward.
    corvella::win32::TSingleCopy singleCopy;
    if (singleCopy.AskRunningCopy())
        return 0;

    // A screen reader's WM_GETOBJECT is answered with a marshalled object,
    // which needs COM on the window's thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Declared before the window: the services outlive it.
    corvella::TSocketUdpEndpoint endpoint;
    corvella::TSystemTick tick;
    corvella::win32::TRegistrySettingsStore settings;

    corvella::win32::TWin32Services services;
    services.Endpoint = &endpoint;
    services.Tick = &tick;
    services.Settings = &settings;
    corvella::win32::TFUdpChat FUdpChat(instance, services);
    if (!FUdpChat.Create(showCommand))
        return 1;
    singleCopy.SetWindow(FUdpChat.Handle());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return static_cast<int>(message.wParam);
}
