// The move-home guide's fixed text: how to get files out of other storage services, one section
// per service.
#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace cobaltine {

// One numbered step. A step that names a web site reads: before, the site's host, after.
struct GuideStep {
    QString before;
    QString host; // empty: the step names no site
    QString after;

    QString text() const { return before + host + after; }
    // The site's address, opened in the browser; empty without a host.
    QUrl link() const;
};

struct GuideSection {
    QString title;
    QList<GuideStep> steps;
    std::optional<QString> note;
};

// The seven sections in their order.
const QList<GuideSection>& moveHomeGuide();

} // namespace cobaltine
