// A rectangle of a device context's pixels saved as a 24-bit BMP file: the
// window's --screenshot and the test driver's pictures of the screen.
#pragma once

#include <windows.h>

#include <string>

namespace tav::win32 {

// Copies the rectangle into a 24-bit DIB section selected into a memory DC, then writes the file
// header, the info header and the pixel rows. The result is true only when every write succeeded
// and the file closed; a failed bitmap creation or file open gives false.
inline bool SaveBitmapFile(HDC source, int left, int top, int width, int height, const std::wstring& file) {
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (picture != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(memory, picture);
        BitBlt(memory, 0, 0, width, height, source, left, top, SRCCOPY);
        // Finishes the pending GDI copy before the bits are read directly from memory.
        GdiFlush();
        SelectObject(memory, old);
        // Each row is padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up
        // to 16.
        const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
        const DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER fileHeader{};
        fileHeader.bfType = 0x4D42;  // "BM"
        fileHeader.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        fileHeader.bfSize = fileHeader.bfOffBits + imageSize;
        info.bmiHeader.biSizeImage = imageSize;
        HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            saved = WriteFile(out, &fileHeader, sizeof fileHeader, &written, nullptr) &&
                    WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
                    WriteFile(out, bits, imageSize, &written, nullptr) && written == imageSize;
            // The handle is closed even after a failed write, and a failed close also makes the
            // result false.
            saved = CloseHandle(out) && saved;
        }
    }
    if (picture != nullptr) DeleteObject(picture);
    DeleteDC(memory);
    return saved;
}

}  // namespace tav::win32
