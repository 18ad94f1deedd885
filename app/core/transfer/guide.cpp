/*
 * Builds the move-home guide's fixed text once and hands out that one list. The helpers plain and
 * site turn UTF-8 literals into steps, build assembles the seven sections in display order, and
 * moveHomeGuide keeps the result in a function-local static. Each section is a title, its steps
 * and an optional note shown after them.
 */
#include "transfer/guide.h"

namespace cobaltine {

QUrl GuideStep::link() const {
    if (host.isEmpty()) return {};
    return QUrl(QStringLiteral("https://") + host);
}

namespace {

// A step without a site: host and after stay empty, so text() is the whole sentence and link() is
// empty.
GuideStep plain(const char* text) {
    return {QString::fromUtf8(text), {}, {}};
}

// A step whose middle part is a site: text() joins the three parts in this order, and only the
// host becomes the link. The surrounding words should therefore carry their own spaces, as "Open "
// and " and sign in." do.
GuideStep site(const char* before, const char* host, const char* after) {
    return {QString::fromUtf8(before), QString::fromUtf8(host), QString::fromUtf8(after)};
}

// Sections come out in the order written here, which is the order the guide shows them. Only the
// first and the fifth carry a note; std::nullopt in the third position means the section has none.
QList<GuideSection> build() {
    return {
        {QStringLiteral("Google Photos and Google Drive"),
         {site("Open ", "takeout.google.com", " and sign in."),
          plain(
              "Choose \"Deselect all\", then tick Google Photos (and Drive if you want your documents too)."),
          plain(
              "Choose \"Export once\", file type .zip and the largest part size. Google e-mails you when the "
              "export is ready."),
          plain("Download every part to this computer or phone."),
          plain("In Cobaltine choose Import from another cloud, pick all the parts together and a folder to "
                "import into.")},
         QStringLiteral(
             "Works with exports from Google Takeout: the folder structure is kept, and the date each "
             "photo was taken and its place are read from the files Takeout puts next to each photo.")},
        {QStringLiteral("OneDrive"),
         {plain("On a Windows PC with the OneDrive program: in Cobaltine choose Watched folders → Add your "
                "OneDrive folder. Files that are only online are downloaded by OneDrive when Cobaltine reads "
                "them."),
          site("Or on ", "onedrive.live.com",
               " select folders and choose Download. You get a .zip; import it with Import from another "
               "cloud."),
          plain("Phone photos that OneDrive backed up are usually in Pictures → Camera Roll.")},
         std::nullopt},
        {QStringLiteral("Dropbox"),
         {plain("On a PC with the Dropbox program: in Cobaltine choose Watched folders → Add your Dropbox "
                "folder."),
          site(
              "Or on ", "www.dropbox.com",
              " choose a folder and Download. Dropbox may limit how much one web download can hold; for very "
              "large folders use the program's folder instead."),
          plain("Import the .zip with Import from another cloud.")},
         std::nullopt},
        {QStringLiteral("iCloud Photos and iCloud Drive"),
         {plain(
              "On iPhone or iPad: choose Back up this device in Cobaltine (it copies your Photos library)."),
          plain("On a Windows PC with iCloud for Windows: Watched folders → Add your iCloud Photos or iCloud "
                "Drive folder."),
          site(
              "Or at ", "privacy.apple.com",
              " choose \"Request a copy of your data\", tick iCloud Photos and iCloud Drive and download the "
              "parts when Apple has prepared them (this can take a few days)."),
          plain("Import all parts together with Import from another cloud. The original dates are read from "
                "Apple's Photo Details files.")},
         std::nullopt},
        {QStringLiteral("WhatsApp photos, videos and documents"),
         {plain("Android: Back up this device already copies WhatsApp pictures, videos and voice notes. For "
                "WhatsApp documents tap the WhatsApp folder preset and confirm the folder Android suggests "
                "(Android/media/com.whatsapp/WhatsApp/Media)."),
          plain("Single items: in WhatsApp tap Share and choose Cobaltine."),
          plain(
              "iPhone: share from WhatsApp to Cobaltine, or save media to Photos and let Back up this device "
              "copy it.")},
         QStringLiteral(
             "WhatsApp's own chat backups are encrypted for WhatsApp only; the media files on your "
             "phone are the copy you can bring home.")},
        {QStringLiteral("Any other service"),
         {plain("Download your files as a .zip (most services offer \"Download\" or \"Export\")."),
          plain("Import it with Import from another cloud, or put the files in a folder on your PC and add "
                "it as "
                "a watched folder.")},
         std::nullopt},
        {QStringLiteral("Check, then cancel"),
         {plain("Open the import summary: files copied, duplicates skipped and anything that failed."),
          plain("Open a few photos and documents from different years."),
          plain("Keep the downloaded export until you are happy; then delete it to free the space."),
          plain(
              "Cancel your old storage plan yourself, on that provider's own website or app. Cobaltine never "
              "signs in to other companies for you.")},
         std::nullopt},
    };
}

} // namespace

// The static is built on the first call, and C++ makes that initialisation run once even across
// threads. Later calls return the same list, so the reference stays valid for the rest of the
// program.
const QList<GuideSection>& moveHomeGuide() {
    static const QList<GuideSection> guide = build();
    return guide;
}

} // namespace cobaltine
