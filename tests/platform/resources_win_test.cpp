// The installer's Windows resources, compiled into this test program by the same resource
// script: Russian version texts that survive the resource compiler, the manifest the
// process starts with, and an icon Windows can load at every size it draws.
#ifdef _WIN32
#include "base/wide_text_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::testing {
namespace {

std::vector<BYTE> own_version_info() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self, &ignored);
    std::vector<BYTE> info(size);
    if (size == 0 || !GetFileVersionInfoW(self, 0, size, info.data())) info.clear();
    return info;
}

std::string version_text(std::vector<BYTE>& info, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\041904B0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return {};
    return utf8_from_wide(value);
}

TEST(InstallerResources, VersionInformationInRussian) {
    std::vector<BYTE> info = own_version_info();
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(version_text(info, L"FileDescription"), "Установщик прошивки ESP32 Lumivane");
    EXPECT_EQ(version_text(info, L"ProductName"), "ESP32 Lumivane — установщик USB");
    EXPECT_EQ(version_text(info, L"FileVersion"), "1.3.0");
    EXPECT_EQ(version_text(info, L"OriginalFilename"), "lumivane-installer.exe");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(3, 1)));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, 0)));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(InstallerResources, ManifestAsksForNoElevationPerMonitorScalingAndUtf8) {
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    const std::string manifest(text, SizeofResource(nullptr, found));
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
    EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
    EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>"),
              std::string::npos);
    EXPECT_NE(manifest.find("version=\"1.3.0.0\""), std::string::npos);
    // This program carries the same manifest, and its narrow calls speak UTF-8.
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(manifest.find('@'), std::string::npos) << "an unconfigured placeholder is left";
}

TEST(InstallerResources, IconLoadsAtEverySizeWindowsDraws) {
    // By the name under which Qt looks for the window's icon.
    for (const int size : {16, 24, 32, 48, 256}) {
        const HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << size;
        if (!icon) continue;
        ICONINFO parts{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &parts)) << size;
        BITMAP bitmap{};
        GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(static_cast<HICON>(icon));
    }
}

}  // namespace
}  // namespace lumivane::testing
#endif
