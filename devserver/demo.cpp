// Demo content for the first user, made at seed time: folders, photos, text, JSON, a PDF, a short
// video and an audio clip, and a folder that a second user shares with the first.
#include "server_impl.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace cobaltine::devserver {

namespace {

// Draws a 1600×1067 landscape whose colours and layout change with seed, and returns it as JPEG
// bytes. The sky hue is (seed*67) mod 360 and the hills take the hue 120 degrees further on, so
// seed 1 gives a sky at hue 67 and hills at 187.
std::string photo(int seed) {
    QImage img(1600, 1067, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, img.height());
    QColor top = QColor::fromHsv((seed * 67) % 360, 120, 230);
    sky.setColorAt(0, top);
    sky.setColorAt(1, top.darker(180));
    p.fillRect(img.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 150));
    // The sun moves right by 200 pixels per seed: seed 1 puts its centre at x 500, seed 4 at x
    // 1100.
    p.drawEllipse(QPointF(300 + seed * 200, 260), 120, 120);
    p.setBrush(QColor::fromHsv((seed * 67 + 120) % 360, 140, 90));
    // The polygon starts and ends at the bottom corners so the fill covers everything below the
    // wave. The crest is sampled every 40 pixels, 41 points from x 0 to 1600, and swings up to 90
    // pixels either side of y 760.
    QPolygonF hills;
    hills << QPointF(0, img.height());
    for (int x = 0; x <= img.width(); x += 40)
        hills << QPointF(x, 760 + 90 * std::sin((x + seed * 300) / 210.0));
    hills << QPointF(img.width(), img.height());
    p.drawPolygon(hills);
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The JPEG, at quality 88, is written into out through the buffer, so no file is touched.
    img.save(&buffer, "JPEG", 88);
    return out.toStdString();
}

// A one-page PDF written by hand: it needs no font machinery at seed time.
std::string pdf() {
    // The content stream holds two text lines in font F1, at 28 and 14 points, placed in PDF units
    // from the page's lower left corner.
    std::string text = "BT /F1 28 Tf 72 720 Td (Welcome to your cloud) Tj ET\n"
                       "BT /F1 14 Tf 72 680 Td (This PDF was made by the Cobaltine dev server.) Tj ET\n";
    // Entry i of this list becomes object i+1 in the file. The references inside (2 0 R, 4 0 R, 5
    // 0 R) depend on this order, so reordering the list breaks the document.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each object's byte offset is taken before the object is appended, because the
        // cross-reference table must point at the first byte of its "N 0 obj" line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The table covers objects 0 to 5. Entry 0 is the free head entry that every PDF xref table
    // starts with.
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes: a ten-digit zero-padded offset, generation 00000, n
        // for in use, and a space-newline ending.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // startxref gives the offset of the xref keyword, which was recorded before the table was
    // written.
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// Six seconds of a little tune, 16-bit mono PCM: long enough that a test can pause and seek it
// before it ends, even on a busy machine.
std::string wav() {
    // perNote is 22050*3/4 = 16537 samples in integer arithmetic, so 8 notes make 132296 samples,
    // about 6.0 seconds.
    const int rate = 22050;
    const double notes[] = {523.25, 659.25, 783.99, 1046.5, 783.99, 659.25, 587.33, 523.25};
    const int count = 8, perNote = rate * 3 / 4;
    std::string pcm;
    for (int i = 0; i < count * perNote; ++i) {
        double f = notes[i / perNote];
        // The envelope falls from 1 to nearly 0 within each note and then restarts at full volume.
        // Peaks stay at 9000, well inside the int16 range.
        double env = 1.0 - std::fmod(double(i) / perNote, 1.0);
        int16_t s = int16_t(9000 * env * std::sin(2 * M_PI * f * i / rate));
        // Samples are stored little-endian, low byte first.
        pcm += char(s & 0xff);
        pcm += char((s >> 8) & 0xff);
    }
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The 44-byte WAV header comes first. The RIFF size is the file length minus 8, that is, the
    // 36 header bytes after it plus the data. The fmt chunk gives PCM format 1, one channel, the
    // sample rate, a byte rate of rate*2 and a 2-byte block of 16-bit samples.
    return "RIFF" + le32(uint32_t(36 + pcm.size())) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) +
           le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(uint32_t(pcm.size())) + pcm;
}

// A three-second VP8/Vorbis clip from GStreamer's test sources; empty when gst-launch is missing.
std::string video(const fs::path& tmpDir) {
    // The clip passes through a file under tmpDir because the pipeline ends in a filesink. The
    // file is removed once it has been read.
    fs::path out = tmpDir / "demo-video.webm";
    std::string location = "location=" + out.string();
    // Two branches feed the muxer named m. Sixty video frames at 20 per second make the three
    // seconds, and the audio branch joins the muxer through "m.".
    std::vector<std::string> args = {"gst-launch-1.0",
                                     "-q",
                                     "videotestsrc",
                                     "num-buffers=60",
                                     "pattern=ball",
                                     "!",
                                     "video/x-raw,width=320,height=240,framerate=20/1",
                                     "!",
                                     "vp8enc",
                                     "deadline=1",
                                     "!",
                                     "webmmux",
                                     "name=m",
                                     "!",
                                     "filesink",
                                     location,
                                     "audiotestsrc",
                                     "num-buffers=130",
                                     "wave=sine",
                                     "!",
                                     "audioconvert",
                                     "!",
                                     "vorbisenc",
                                     "!",
                                     "m."};
    // posix_spawnp takes non-const char* arguments ending in a null entry. The strings in args
    // must outlive the call.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null, so the tool's output does not mix with the
    // server's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The p variant searches PATH. A nonzero result means the tool could not be started, and the
    // seed then goes on without a video.
    int rc = posix_spawnp(&pid, "gst-launch-1.0", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    std::string bytes;
    // Bytes are read only after a clean exit with status 0. A failed or killed encoder therefore
    // yields an empty string, and any partial file is discarded.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The error_code overload does not throw, so a failed removal is ignored.
    std::error_code ec;
    fs::remove(out, ec);
    return bytes;
}

} // namespace

// Stores bytes as a blob keyed by its SHA-256 and adds a file node for it under parentId. Both
// callers here hold m_mu. The name passes through uniqueName, so a clash in the folder gives a
// different name. An empty mime is filled in from the name by mimeFor, and takenAt may be empty.
// Returns the new node's id.
std::string DevServer::Impl::addFileLocked(const std::string& parentId, const std::string& owner,
                                           const std::string& name, const std::string& bytes,
                                           const std::string& mime, const std::string& takenAt) {
    std::string sha = sha256Hex(bytes);
    // The bytes go to a temporary file first because storeBlob takes a path together with the
    // hash.
    std::string tmp = tempPath();
    {
        std::ofstream out(tmp, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    storeBlob(tmp, sha);
    Node n;
    n.id = randomId();
    n.parentId = parentId;
    n.owner = owner;
    n.name = uniqueName(parentId, name);
    n.size = int64_t(bytes.size());
    n.sha256 = sha;
    n.mime = mime.empty() ? mimeFor(name) : mime;
    n.modifiedAt = nowText();
    n.takenAt = takenAt;
    return addNode(n).id;
}

// Builds the demo tree for the first configured user, plus a folder owned by a second user and
// shared with the first. start calls it under m_mu only when demo is on and at least one user
// exists, which front() requires.
void DevServer::Impl::seedDemo() {
    const std::string user = options.users.front().name;
    std::string root = users.at(user).rootId;
    if (!childIndex[root].empty()) return; // seeded before, or the user has content
    // Makes a folder node directly, without uniqueName, unlike DevServer::addFolder, so the names
    // are used exactly as given.
    auto folder = [&](const std::string& parent, const std::string& name, const std::string& owner) {
        Node n;
        n.id = randomId();
        n.parentId = parent;
        n.owner = owner;
        n.name = name;
        n.folder = true;
        n.modifiedAt = nowText();
        return addNode(n).id;
    };
    std::string photos = folder(root, "Photos", user);
    std::string summer = folder(photos, "Summer 2024", user);
    std::string documents = folder(root, "Documents", user);
    std::string recipes = folder(documents, "Recipes", user);
    std::string media = folder(root, "Media", user);
    addFileLocked(summer, user, "Beach.jpg", photo(1), "image/jpeg", "2024-07-14T10:12:00Z");
    addFileLocked(summer, user, "Hills.jpg", photo(2), "image/jpeg", "2024-07-15T18:40:00Z");
    addFileLocked(photos, user, "Garden.jpg", photo(3), "image/jpeg", "2024-05-01T09:30:05Z");
    addFileLocked(documents, user, "Welcome.txt",
                  "Welcome to your cloud.\n\nThese files were made by the dev server for the demo.\n",
                  "text/plain", "");
    addFileLocked(documents, user, "Settings.json",
                  json{{"theme", "dark"}, {"backup", true}, {"folders", {"Photos", "Documents"}}}.dump(2) +
                      "\n",
                  "application/json", "");
    addFileLocked(documents, user, "Guide.pdf", pdf(), "application/pdf", "");
    addFileLocked(recipes, user, "Pancakes.txt", "2 eggs, 250 ml milk, 125 g flour, a pinch of salt.\n",
                  "text/plain", "");
    addFileLocked(media, user, "Tune.wav", wav(), "audio/wav", "");
    // The video exists only when gst-launch is available. When it is not, Clip.webm is simply left
    // out.
    std::string clip = video(data / "tmp");
    if (!clip.empty()) addFileLocked(media, user, "Clip.webm", clip, "video/webm", "2024-08-02T16:00:00Z");

    // The second user owns a folder shared with the first; it cannot sign in unless named on
    // the command line.
    std::string other = options.users.size() > 1 ? options.users[1].name : "sam";
    // A second user not named on the command line is created with a random password made from 24
    // random bytes, base64url-encoded.
    if (!users.count(other)) ensureUser({other, base64Url(randomBytes(24)), ""}, false);
    std::string otherRoot = users.at(other).rootId;
    std::string shared = folder(otherRoot, "Family trip", other);
    addFileLocked(shared, other, "Lake.jpg", photo(4), "image/jpeg", "2024-06-20T12:00:00Z");
    addFileLocked(shared, other, "Plan.txt", "Day 1: lake. Day 2: hills.\n", "text/plain", "");
    // The share is recorded as the folder id paired with the first user's name.
    shares.emplace_back(shared, user);
}

} // namespace cobaltine::devserver
