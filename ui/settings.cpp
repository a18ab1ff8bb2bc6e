#include "ui/settings.h"

#include "cartridge/boards.h"
#include "cartridge/cartridge_options.h"
#include "eeprom/eeprom_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Rows are added in table order and not sorted, so a row number from the box is also an index into
// items.
template <size_t N> QComboBox* makeBox(QWidget* parent, const OptionList<N>& items) {
    auto* box = new QComboBox(parent);
    for (const CartridgeOption& item : items)
        box->addItem(QString::fromLatin1(item.text));
    box->setCurrentIndex(0);
    return box;
}

} // namespace

Settings::Settings(QWidget* parent) : QGroupBox(tr("Settings"), parent) {
    labelColumn = new QVBoxLayout;
    boxColumn = new QVBoxLayout;
    checkRow = new QVBoxLayout;
    panelRow = new QHBoxLayout;
    mainLayout = new QVBoxLayout;

    mmcTypeLabel = new QLabel(QObject::tr("MMC TYPE:"), this);
    mmcTypeBox = makeBox(this, kMmcTypes);
    romSizeLabel = new QLabel(QObject::tr("ROM SIZE:"), this);
    romSizeBox = makeBox(this, kRomSizes);
    ramTypeLabel = new QLabel(QObject::tr("RAM TYPE:"), this);
    ramTypeBox = makeBox(this, kRamTypes);
    ramSizeLabel = new QLabel(QObject::tr("RAM SIZE:"), this);
    ramSizeBox = makeBox(this, kRamSizes);

    mapperType = kMmcTypes[0].value;
    romSize = kRomSizes[0].value;
    ramType = kRamTypes[0].value;
    ramSize = kRamSizes[0].value;
    // On from the start: a save written to a cartridge is read back and
    // compared unless the user says not to.
    verifyAfterWrite = true;

    verifyBox = new QCheckBox(tr("Verify the data after writing"), this);
    verifyBox->setChecked(true);

    for (QLabel* label : {mmcTypeLabel, romSizeLabel, ramTypeLabel, ramSizeLabel})
        labelColumn->addWidget(label);
    for (QComboBox* box : {mmcTypeBox, romSizeBox, ramTypeBox, ramSizeBox})
        boxColumn->addWidget(box);
    checkRow->addWidget(verifyBox);
    panelRow->addLayout(labelColumn);
    panelRow->addLayout(boxColumn);
    mainLayout->addLayout(panelRow);
    mainLayout->addLayout(checkRow);
    setLayout(mainLayout);

    connect(mmcTypeBox, QOverload<int>::of(&QComboBox::activated), this, &Settings::setItem0);
    connect(romSizeBox, QOverload<int>::of(&QComboBox::activated), this, &Settings::setItem1);
    connect(ramTypeBox, QOverload<int>::of(&QComboBox::activated), this, &Settings::setItem2);
    connect(ramSizeBox, QOverload<int>::of(&QComboBox::activated), this, &Settings::setItem3);
    connect(verifyBox, &QCheckBox::stateChanged, this, &Settings::setCheck);

    // The serial EEPROM's wiring and chip, after the four and in their
    // columns; each item's data is the row's name.
    eepromFamilyLabel = new QLabel(tr("EEPROM WIRING:"), this);
    eepromFamilyBox = new QComboBox(this);
    for (const std::string& family : eepromFamilyNames())
        eepromFamilyBox->addItem(QString::fromStdString(family).toUpper(),
                                 QString::fromStdString(family));
    eepromChipLabel = new QLabel(tr("EEPROM CHIP:"), this);
    eepromChipBox = new QComboBox(this);
    for (const EepromChip& chip : eepromChips())
        eepromChipBox->addItem(QString::fromLatin1(chip.name).toUpper(),
                               QString::fromLatin1(chip.name));
    labelColumn->addWidget(eepromFamilyLabel);
    labelColumn->addWidget(eepromChipLabel);
    boxColumn->addWidget(eepromFamilyBox);
    boxColumn->addWidget(eepromChipBox);
    connect(ramTypeBox, QOverload<int>::of(&QComboBox::activated), this,
            &Settings::showEepromChoices);
    showEepromChoices();
}

void Settings::showEepromChoices() {
    const bool eeprom = ramType == kRamTypes[1].value;
    for (QWidget* widget : std::initializer_list<QWidget*>{eepromFamilyLabel, eepromFamilyBox,
                                                           eepromChipLabel, eepromChipBox})
        widget->setVisible(eeprom);
    // The chip is the save's size: RAM SIZE says nothing of an EEPROM.
    ramSizeLabel->setEnabled(!eeprom);
    ramSizeBox->setEnabled(!eeprom);
}

QString Settings::getEepromFamily() const {
    return eepromFamilyBox->currentData().toString();
}

QString Settings::getEepromChip() const {
    return eepromChipBox->currentData().toString();
}

void Settings::setEeprom(const QString& family, const QString& chip) {
    const int familyIndex = eepromFamilyBox->findData(family.toLower());
    const int chipIndex = eepromChipBox->findData(chip.toLower());
    if (familyIndex >= 0)
        eepromFamilyBox->setCurrentIndex(familyIndex);
    if (chipIndex >= 0)
        eepromChipBox->setCurrentIndex(chipIndex);
}

void Settings::setItem0(int type) {
    mapperType = kMmcTypes[size_t(type)].value;
    offerBoardImageSize();
}
void Settings::setItem1(int index) {
    // After the list's items, the image size of a board made of parts.
    romSize = size_t(index) < kRomSizes.size() ? kRomSizes[size_t(index)].value
                                               : int32_t(romSizeBox->itemData(index).toUInt());
}
void Settings::setItem2(int index) {
    ramType = kRamTypes[size_t(index)].value;
}
void Settings::setItem3(int index) {
    ramSize = kRamSizes[size_t(index)].value;
}
void Settings::setCheck(int index) {
    verifyAfterWrite = index == Qt::Checked;
}

int Settings::getMMCType() {
    return mapperType;
}
int Settings::getRomSize() {
    return romSize;
}
int Settings::getSAVType() {
    return ramType;
}
int Settings::getSAVSize() {
    return ramSize;
}
bool Settings::getCheckType() {
    return verifyAfterWrite;
}

namespace {

// Selects the first item of list whose value is value and stores it; false,
// changing nothing, when no item has it.
template <size_t N>
bool selectValue(const OptionList<N>& list, QComboBox* box, int32_t* stored, int value) {
    const int index = optionIndex(list, value);
    if (index < 0)
        return false;
    box->setCurrentIndex(index);
    *stored = value;
    return true;
}

} // namespace

void Settings::setMMCType(int value) {
    if (selectValue(kMmcTypes, mmcTypeBox, &mapperType, value))
        offerBoardImageSize();
}

// A board whose full image is made of parts (its row: LOCK-ON's 2 MB and
// 256 KB) is dumped whole: the sum is offered after the ROM SIZE items, and
// chosen, while that board is; another board takes it away again (leaving
// the largest item it covers when it was chosen).
void Settings::offerBoardImageSize() {
    const uint32_t size = boardImageSize(boardOfType(mapperType));
    const int first = int(kRomSizes.size());
    if (romSizeBox->count() > first && romSizeBox->itemData(first).toUInt() != size) {
        const bool chosen = romSizeBox->currentIndex() >= first;
        const uint32_t was = romSizeBox->itemData(first).toUInt();
        romSizeBox->removeItem(first);
        if (chosen) {
            int index = 0;
            for (size_t i = 0; i < kRomSizes.size(); ++i)
                if (uint32_t(kRomSizes[i].value) <= was)
                    index = int(i);
            romSizeBox->setCurrentIndex(index);
            romSize = kRomSizes[size_t(index)].value;
        }
    }
    if (size == 0)
        return;
    if (romSizeBox->count() == first)
        romSizeBox->addItem(QStringLiteral("%1 KB").arg(size / 1024), size);
    romSizeBox->setCurrentIndex(first);
    romSize = int32_t(size);
}

void Settings::setRamSize(int value) {
    selectValue(kRamSizes, ramSizeBox, &ramSize, value);
}

void Settings::setRamType(int value) {
    selectValue(kRamTypes, ramTypeBox, &ramType, value);
    showEepromChoices();
}

void Settings::setRomSize(int value) {
    if (selectValue(kRomSizes, romSizeBox, &romSize, value))
        return;
    // The board's image size, while it is offered.
    const int first = int(kRomSizes.size());
    if (romSizeBox->count() > first && romSizeBox->itemData(first).toInt() == value) {
        romSizeBox->setCurrentIndex(first);
        romSize = value;
    }
}
