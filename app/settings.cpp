#include "app/settings.h"

#include <QSettings>
#include <QString>
#include <memory>

#include "platform/exceptions.h"

namespace {

constexpr char kWorkingDirKey[] = "sWorkingDir";

std::unique_ptr<QSettings> OpenSettings(const std::string& fileName) {
  if (fileName.empty()) {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Kelpra"), QStringLiteral("Tolvo"));
  }
  return std::make_unique<QSettings>(QString::fromStdString(fileName), QSettings::NativeFormat);
}

}  // namespace

std::string TWorkingDirSettings::Read() const {
  const auto settings = OpenSettings(FFileName);
  return settings->value(QLatin1String(kWorkingDirKey)).toString().toStdString();
}

void TWorkingDirSettings::Write(const std::string& workingDir) const {
  const auto settings = OpenSettings(FFileName);
  settings->setValue(QLatin1String(kWorkingDirKey), QString::fromStdString(workingDir));
  settings->sync();
  if (settings->status() != QSettings::NoError) {
    throw Exception("Cannot write the settings file \"" + settings->fileName().toStdString() +
                    "\"");
  }
}
