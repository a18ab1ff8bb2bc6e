// The Info command: one report that the MD tab and `roduvo-cli info` share,
// each printing its lines its own way.
#pragma once

#include <QString>

// Where the report goes. Lines are plain text: device and cartridge texts
// must never be taken for markup.
class InfoPrinter {
  public:
    virtual ~InfoPrinter() = default;
    virtual void line(const QString& text) = 0;
    // The rule after a finished command ("<hr><br>" in a console).
    virtual void separator() = 0;
    // Presets of the cartridge parameters for the next dump.
    virtual void presetRomSize(int size) { (void)size; }
    virtual void presetMapperType(int type) { (void)type; }
};

enum class InfoResult {
    NoDevice,      // "Can not found dump device."
    InitError,     // "Initialize device error."
    ReadError,     // "Read ROM error."
    NotIdentified, // the checklist
    Identified,    // the cartridge lines and the presets
};

// Finds the dumper, prints its label and identity, initialises it, reads the
// first 8 KB of the cartridge and reports what it is.
InfoResult runInfoReport(InfoPrinter& out);
