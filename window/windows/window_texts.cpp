// SPDX-License-Identifier: MIT
// Reading a control's text, the password mask and the accessible name.
#include "window/windows/window_texts.h"

#include <initguid.h>  // the annotation's class and property ids are defined here, once
#include <oleacc.h>

namespace jiajiemi {

std::wstring TextOf(HWND control) {
    std::wstring text(std::size_t(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(std::size_t(GetWindowTextW(control, text.data(), int(text.size()))));
    return text;
}

void MaskPassword(HWND box) { SendMessageW(box, EM_SETPASSWORDCHAR, WPARAM(L'*'), 0); }

bool SetAccessibleName(HWND control, const std::wstring& name) {
    IAccPropServices* services = nullptr;
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services))))
        return false;
    const HRESULT set =
        services->SetHwndPropStr(control, DWORD(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME, name.c_str());
    services->Release();
    return SUCCEEDED(set);
}

}  // namespace jiajiemi
