#pragma once

#include "UILib.h"
#include "UIManager.h"
#include "support/ZipMaker.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Helpers of the toolkit's tests: the real skin package carried as this program's resource,
// small zips made in memory, GDI+ and COM for the test's lifetime, and message pumping.
namespace uitest {

// The bytes of the "ZIP" 249 resource (the real skin), mapped for the life of the process.
const uint8_t* SkinZip(size_t& size);
// Hands the real skin to the toolkit (once per process; later calls only re-open it).
void UseRealSkin();
// Hands the toolkit a package made in memory; its bytes are kept for the life of the process,
// as the toolkit expects of a mapped resource.
bool UseSkinZip(const qeltest::CZipMaker& maker);
// Hands the toolkit a package that holds only this layout as "Layout/Layout.xml".
bool UseLayout(const std::string& xml);

// Starts GDI+ and COM once per process.
void EnsureGraphics();

// Pumps this thread's messages (through the toolkit's keyboard handling) until done() or the
// timeout; returns done().
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 5000);
void PumpFor(DWORD ms);

// What the toolkit paints into a window's client area, pixel by pixel (0x00RRGGBB).
struct CFrame {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;

    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A window of the toolkit built from a layout of the current package, hidden unless shown.
// It records every notification it receives ("type name wParam") and the timer notifications
// that reach OnTimer.
class CTestWindow : public qelui::WindowImplBase
{
public:
    explicit CTestWindow(std::wstring skinFile = L"Layout/Layout.xml") : m_skinFile(std::move(skinFile)) {}
    ~CTestWindow() override;

    // Creates the window (with the installer's style, hidden) and lays it out.
    bool Open(bool visible = false);
    qelui::CUIManager& Manager() { return GetManager(); }
    RECT Rect(const wchar_t* name);
    // Lays the window out and paints all of it into a frame of its own.
    CFrame Paint();

    std::vector<std::wstring> notifications;
    std::vector<std::wstring> timers;

protected:
    const wchar_t* GetWindowClassName() const override { return L"QelUiTestWnd"; }
    std::wstring GetSkinFile() override { return m_skinFile; }
    void Notify(qelui::TNotifyUI& msg) override;
    void OnTimer(qelui::TNotifyUI& msg) override;

private:
    std::wstring m_skinFile;
};

}  // namespace uitest
