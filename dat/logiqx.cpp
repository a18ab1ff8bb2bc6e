#include "dat/logiqx.h"

#include "dat/builder.h"
#include "dat/input.h"
#include "dat/xml.h"
#include "dat/xml_text.h"

namespace dat {

namespace {

bool isGame(QLatin1String element) {
    return element == QLatin1String("game") || element == QLatin1String("machine");
}

class LogiqxHandler : public XmlHandler {
  public:
    explicit LogiqxHandler(Builder* builder) : builder_(builder) {}

    bool startElement(const Input& in, QLatin1String element,
                      const std::vector<XmlAttribute>& attributes, int depth, int contentStart,
                      QString* problem) override {
        if (element == QLatin1String("datafile")) {
            sawDatafile_ = true;
        } else if (gameDepth_ < 0 && isGame(element)) {
            gameDepth_ = depth;
            builder_->startGame();
            for (const XmlAttribute& a : attributes) {
                const Text where{quint32(a.value), quint32(a.valueLength)};
                if (xmlAttributeIs(in, a, QLatin1String("name")))
                    builder_->setGameName(where);
                else if (xmlAttributeIs(in, a, QLatin1String("serial")))
                    builder_->setGameSerial(attributeSerial(in, a));
            }
        } else if (gameDepth_ > 0 && element == QLatin1String("rom")) {
            if (builder_->full()) {
                *problem = tooManyRoms();
                return false;
            }
            takeRom(in, attributes);
        } else if (gameDepth_ > 0 && depth == gameDepth_ + 1 &&
                   element == QLatin1String("serial")) {
            inSerial_ = true;
            serialStart_ = contentStart;
        }
        return true;
    }

    void endElement(const Input& in, int depth, int at) override {
        // The serial's text runs to the first element that ends inside it, or to its own end.
        if (inSerial_) {
            const int length = std::max(0, at - serialStart_);
            builder_->setGameSerial(makeSerial(Text{quint32(serialStart_), quint32(length)}, true,
                                               xmlElementText(in.pointer(serialStart_), length)));
            inSerial_ = false;
        }
        if (depth == gameDepth_) {
            builder_->endGame();
            gameDepth_ = -1;
        }
    }

    int keepFrom() const override { return inSerial_ ? serialStart_ : INT_MAX; }

    bool finish(const QString& fileName, QString* error) override {
        if (sawDatafile_)
            return true;
        *error = tr("%1 is not a DAT file: it has no <datafile> element").arg(fileName);
        return false;
    }

  private:
    static Serial attributeSerial(const Input& in, const XmlAttribute& a) {
        const Text where{quint32(a.value), quint32(a.valueLength)};
        return a.plain
                   ? makeSerial(where, in.pointer(a.value), a.valueLength)
                   : makeSerial(where, false, xmlAttributeText(in.pointer(a.value), a.valueLength));
    }

    void takeRom(const Input& in, const std::vector<XmlAttribute>& attributes) {
        Record rom;
        Serial serial;
        for (const XmlAttribute& a : attributes) {
            const RomField field = romField(QLatin1String(in.pointer(a.name), a.nameLength));
            if (field == RomField::Other)
                continue;
            if (field == RomField::Name)
                rom.rom = Text{quint32(a.value), quint32(a.valueLength)};
            else if (field == RomField::Serial)
                serial = attributeSerial(in, a);
            else
                setXmlNumber(&rom, field, in, a);
        }
        builder_->addRom(rom, serial);
    }

    Builder* builder_;
    bool sawDatafile_ = false;
    int gameDepth_ = -1;    // depth of the open game element, -1 outside one
    bool inSerial_ = false; // inside a <serial> child of the game
    int serialStart_ = 0;   // just after its start tag
};

} // namespace

XmlHandler* makeLogiqxHandler(Builder* builder) {
    return new LogiqxHandler(builder);
}

} // namespace dat
