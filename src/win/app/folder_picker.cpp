#include "win/app/folder_picker.h"

#include <shobjidl.h>

#include "win/common/com.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

std::optional<std::string> PickFolder(HWND owner, const std::string& start) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  dialog.putVoid())))
        return std::nullopt;
    DWORD options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    // A start folder that no longer exists is no reason to refuse the dialog: it opens where the
    // shell likes.
    ComPtr<IShellItem> startItem;
    if (SUCCEEDED(::SHCreateItemFromParsingName(Widen(start).c_str(), nullptr, IID_IShellItem,
                                                startItem.putVoid())))
        dialog->SetFolder(startItem.Get());
    // Anything but S_OK is a cancel or a failure; both leave the folder as it was.
    if (dialog->Show(owner) != S_OK) return std::nullopt;
    ComPtr<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.put())) || !chosen) return std::nullopt;
    CoTaskMemString path;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, path.put())) || !path || !*path.get())
        return std::nullopt;
    return Narrow(path.get());
}

}  // namespace tivolen::win
