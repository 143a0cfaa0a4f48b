#pragma once
// The tray item's icon: five rounded bars drawn with cairo into an owner-only PNG inside a private folder of the
// user's runtime directory. The folder and file are removed when the icon is dropped. Shell loop only.

#include <memory>
#include <string>

namespace orvit::native_linux {

class TrayIconFile {
 public:
  // Draws the icon; null when the folder or the file cannot be made.
  static std::unique_ptr<TrayIconFile> create();
  ~TrayIconFile();
  TrayIconFile(const TrayIconFile&) = delete;
  TrayIconFile& operator=(const TrayIconFile&) = delete;

  // The private folder, a theme path for the tray host.
  const std::string& folder() const { return folder_; }
  // The icon's name inside that folder (its file name without ".png").
  static constexpr const char* kIconName = "orvit-desktop-tray";

 private:
  TrayIconFile(std::string folder, std::string file) : folder_(std::move(folder)), file_(std::move(file)) {}
  std::string folder_;
  std::string file_;
};

}  // namespace orvit::native_linux
