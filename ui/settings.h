// The cartridge parameters panel: board type (which mapper script runs),
// ROM size, save RAM type and size, and the verify option. It holds the
// value behind each choice for the MD tab to read when it launches a job.
#pragma once

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

class Settings : public QGroupBox {
    Q_OBJECT
  public:
    explicit Settings(QWidget* parent = nullptr);

    // For the Info command: select the first item with that value and store
    // it; nothing changes when no item has it.
    void setMMCType(int value);
    void setRomSize(int value);
    // The same for the RAM SIZE list and ramSize (the Info command's preset
    // from the header's save RAM field).
    void setRamSize(int value);
    // Selects the RAM TYPE item with that value; no change when none has it.
    void setRamType(int value);

    // The serial EEPROM's wiring (family) and chip, as eeprom/eeprom_rows.h
    // names them ("sega", "x24c01"): two more choices after the four, shown
    // while RAM TYPE is "EEP".
    QString getEepromFamily() const;
    QString getEepromChip() const;
    // For the Info command: selects the family and the chip of those names;
    // a name no item has changes nothing.
    void setEeprom(const QString& family, const QString& chip);

  public slots:
    void setItem0(int type);
    void setItem1(int index);
    void setItem2(int index);
    void setItem3(int index);
    void setCheck(int index);
    int getMMCType();
    int getRomSize();
    int getSAVType();
    int getSAVSize();
    bool getCheckType();

  private slots:
    // The EEPROM's choices show while RAM TYPE is "EEP".
    void showEepromChoices();

  private:
    void offerBoardImageSize();

    QComboBox* mmcTypeBox;
    QComboBox* romSizeBox;
    QComboBox* ramTypeBox;
    QComboBox* ramSizeBox;
    QLabel* mmcTypeLabel;
    QLabel* romSizeLabel;
    QLabel* ramTypeLabel;
    QLabel* ramSizeLabel;
    QCheckBox* verifyBox;
    int32_t mapperType;
    int32_t romSize;
    int32_t ramType;
    int32_t ramSize;
    bool verifyAfterWrite;
    QVBoxLayout* labelColumn;
    QVBoxLayout* boxColumn;
    QVBoxLayout* checkRow;
    QHBoxLayout* panelRow;
    QVBoxLayout* mainLayout;
    // After the panel's own: the serial EEPROM's wiring and chip.
    QLabel* eepromFamilyLabel;
    QComboBox* eepromFamilyBox;
    QLabel* eepromChipLabel;
    QComboBox* eepromChipBox;
};
