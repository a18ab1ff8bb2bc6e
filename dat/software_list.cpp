#include "dat/software_list.h"

#include "dat/builder.h"
#include "dat/input.h"
#include "dat/xml.h"
#include "dat/xml_text.h"

namespace dat {

namespace {

// An offset attribute that is zero, in MAME's hex with or without "0x".
bool isZero(const QString& offset) {
    QString digits = offset.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    if (digits.isEmpty())
        return false;
    for (const QChar c : digits)
        if (c != QLatin1Char('0'))
            return false;
    return true;
}

class SoftwareListHandler : public XmlHandler {
  public:
    explicit SoftwareListHandler(Builder* builder) : builder_(builder) {}

    bool startElement(const Input& in, QLatin1String element,
                      const std::vector<XmlAttribute>& attributes, int depth, int contentStart,
                      QString* problem) override {
        if (softwareDepth_ < 0) {
            if (element == QLatin1String("software")) {
                softwareDepth_ = depth;
                builder_->startGame();
                if (const XmlAttribute* name = find(in, attributes, "name"))
                    builder_->setGameName(where(*name));
            }
            return true;
        }
        if (depth == softwareDepth_ + 1 && element == QLatin1String("description")) {
            inDescription_ = true;
            descriptionStart_ = contentStart;
        } else if (depth == softwareDepth_ + 1 && element == QLatin1String("info")) {
            const XmlAttribute* name = find(in, attributes, "name");
            const XmlAttribute* value = find(in, attributes, "value");
            if (name && value && xmlAttributeValue(in, *name) == QLatin1String("serial"))
                builder_->setGameSerial(
                    value->plain
                        ? makeSerial(where(*value), in.pointer(value->value), value->valueLength)
                        : makeSerial(where(*value), false, xmlAttributeValue(in, *value)));
        } else if (areaDepth_ < 0 && element == QLatin1String("dataarea")) {
            const XmlAttribute* name = find(in, attributes, "name");
            if (name && xmlAttributeValue(in, *name) == QLatin1String("rom")) {
                areaDepth_ = depth;
                area_ = Record();
                if (const XmlAttribute* size = find(in, attributes, "size"))
                    setXmlNumber(&area_, RomField::Size, in, *size);
                roms_ = 0;
                whole_ = true;
            }
        } else if (areaDepth_ >= 0 && depth == areaDepth_ + 1 && element == QLatin1String("rom")) {
            return takeRom(in, attributes, problem);
        }
        return true;
    }

    void endElement(const Input& in, int depth, int at) override {
        if (inDescription_) {
            const int length = std::max(0, at - descriptionStart_);
            builder_->setGameName(Text{quint32(descriptionStart_), quint32(length)}, true);
            inDescription_ = false;
            (void)in;
        }
        if (depth == areaDepth_) {
            areaDepth_ = -1;
            // A full list ends the file at the next ROM instead.
            if (roms_ > 0 && !builder_->full())
                builder_->addRom(roms_ == 1 && whole_ ? first_ : area_, Serial());
        }
        if (depth == softwareDepth_) {
            builder_->endGame();
            softwareDepth_ = -1;
        }
    }

    int keepFrom() const override { return inDescription_ ? descriptionStart_ : INT_MAX; }

  private:
    static Text where(const XmlAttribute& a) {
        return Text{quint32(a.value), quint32(a.valueLength)};
    }

    static const XmlAttribute* find(const Input& in, const std::vector<XmlAttribute>& attributes,
                                    const char* name) {
        for (const XmlAttribute& a : attributes)
            if (xmlAttributeIs(in, a, QLatin1String(name)))
                return &a;
        return nullptr;
    }

    bool takeRom(const Input& in, const std::vector<XmlAttribute>& attributes, QString* problem) {
        if (builder_->full()) {
            *problem = tooManyRoms();
            return false;
        }
        Record rom;
        bool named = false;
        bool atZero = true;
        for (const XmlAttribute& a : attributes) {
            const QLatin1String key(in.pointer(a.name), a.nameLength);
            const RomField field = romField(key);
            if (field == RomField::Name) {
                rom.rom = where(a);
                named = a.valueLength > 0;
            } else if (field == RomField::Size || field == RomField::Crc ||
                       field == RomField::Sha1) {
                setXmlNumber(&rom, field, in, a);
            } else if (key == QLatin1String("offset")) {
                atZero = isZero(xmlAttributeValue(in, a));
            } else if (key == QLatin1String("loadflag")) {
                // Interleaved, swapped, continued or reloaded: the file is
                // not the bus image.
                whole_ = false;
            } else if (key == QLatin1String("status")) {
                const QString status = xmlAttributeValue(in, a);
                if (status == QLatin1String("baddump") || status == QLatin1String("nodump"))
                    whole_ = false;
            }
        }
        if (!named || !atZero)
            whole_ = false;
        if (roms_ == 0) {
            first_ = rom;
            area_.rom = rom.rom;
        }
        ++roms_;
        return true;
    }

    Builder* builder_;
    int softwareDepth_ = -1;
    bool inDescription_ = false;
    int descriptionStart_ = 0;
    int areaDepth_ = -1; // the open <dataarea name="rom">, -1 outside one
    Record area_;        // the area as one entry: its size, its first file's name
    Record first_;       // its first file
    int roms_ = 0;
    bool whole_ = true; // one file, the image as it is
};

} // namespace

XmlHandler* makeSoftwareListHandler(Builder* builder) {
    return new SoftwareListHandler(builder);
}

} // namespace dat
