// The window's settings, in their own file under the product's name
// ($XDG_CONFIG_HOME/roduvo/roduvo.conf, core/user_folders.h), not in the
// file the toolkit's organisation and application names would choose.
#pragma once

#include "core/user_folders.h"

#include <QSettings>

class UserSettings : public QSettings {
  public:
    UserSettings() : QSettings(userSettingsFile(), QSettings::IniFormat) {}
};
