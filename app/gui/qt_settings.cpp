/*
 * Supplies a reader and a writer for the working folder, each opening its own QSettings for the
 * call, so no settings object is held in between. An empty file name selects the user's own store
 * under the organization and application names; any other name is opened as that file.
 */
#include "app/gui/qt_settings.h"

#include <QSettings>
#include <QString>
#include <memory>

#include "app/app_messages.h"

namespace tolvo {

namespace {

constexpr char kWorkingDirKey[] = "sWorkingDir";

std::unique_ptr<QSettings> OpenSettings(const std::string& fileName) {
  if (fileName.empty()) {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromUtf8(app_msg::OrganizationName),
                                       QString::fromUtf8(app_msg::ApplicationName));
  }
  return std::make_unique<QSettings>(QString::fromStdString(fileName), QSettings::NativeFormat);
}

}  // namespace

TSettingsAccess QtSettingsAccess() {
  return {[](const std::string& fileName) {
            const auto settings = OpenSettings(fileName);
            // A missing key yields an invalid QVariant and so an empty string, the same result as
            // a stored empty folder.
            return settings->value(QLatin1String(kWorkingDirKey)).toString().toStdString();
          },
          [](const std::string& fileName, const std::string& workingDir) {
            const auto settings = OpenSettings(fileName);
            settings->setValue(QLatin1String(kWorkingDirKey), QString::fromStdString(workingDir));
            // setValue only changes the value in memory; without sync first, status could not yet
            // report a failed write.
            settings->sync();
            if (settings->status() != QSettings::NoError)
              RaiseAppError(app_msg::CannotWriteSettings, {settings->fileName().toStdString()});
          }};
}

}  // namespace tolvo
