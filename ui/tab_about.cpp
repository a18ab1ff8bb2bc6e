/*
 * Builds a page of labels once, in the constructor, and keeps no state afterwards. The labels sit
 * in a group box on an inner page widget, which a scroll area shows; texts come from translated
 * literals and the constants in the product namespace.
 */
#include "ui/tab_about.h"

#include "ui/product_info.h"

#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

TabAbout::TabAbout() {
    // The page scrolls rather than make the window taller than a small
    // screen.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the page grow to the width of the view; otherwise it would stay at its own size hint.
    scroll->setWidgetResizable(true);
    // Made without a parent because setWidget below takes ownership of it.
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* box = new QGroupBox(tr("Yarik Cartridge Driver/Dumper"), page);
    auto* inner = new QVBoxLayout(box);

    // The two-argument arg() fills both places in one pass, so a percent sign in the first name is
    // not taken for a placeholder.
    const QString credits = tr("* Squirrel 3.1 stable, Copyright (C) 2003-2015\n  %1\n\n"
                               "* Qt 5.7, Copyright (C) 2017\n  %2")
                                .arg(QString::fromUtf8(product::kSquirrelHolder),
                                     QString::fromUtf8(product::kQtHolder));
    inner->addWidget(new QLabel(credits, box));
    inner->addWidget(new QLabel(tr("ZU Zudiduviz Ivedod"), box));
    inner->addWidget(new QLabel(QString::fromUtf8("\u00a9 %1\n%2")
                                    .arg(QString::fromUtf8(product::kCopyrightYears),
                                         QString::fromUtf8(product::kMakerName)),
                                box));

    // The address goes into HTML, once inside a quoted attribute and once as text, so its special
    // characters are escaped first.
    const QString web = QString::fromUtf8(product::kWebAddress).toHtmlEscaped();
    auto* webLabel =
        new QLabel(tr("Web site: ") + QStringLiteral("<a href=\"%1\">%1</a>").arg(web), box);
    // Makes the label open the link itself; without it a click would just emit linkActivated.
    webLabel->setOpenExternalLinks(true);
    inner->addWidget(webLabel);

    const QString mail = QString::fromUtf8(product::kSupportEmail).toHtmlEscaped();
    auto* mailLabel =
        new QLabel(tr("Email: ") + QStringLiteral("<a href=\"mailto:%1\">%1</a>").arg(mail), box);
    mailLabel->setOpenExternalLinks(true);
    inner->addWidget(mailLabel);

    inner->addWidget(
        new QLabel(tr("This program and device, called set, enables to:\n"
                      "- make game backups from owned cartridges and play them on PC,\n"
                      "- transfer game saves between cartridge and PC,\n"
                      "- test written by yourself games directly on console \n"
                      "  (rewritable cartridge required).\n"),
                   box));
    pageLayout->addWidget(box);
    // Called after the page has its layout and contents, as QScrollArea needs the layout in place
    // by then.
    scroll->setWidget(page);
    outer->addWidget(scroll);
}
