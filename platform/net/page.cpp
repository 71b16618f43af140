/*
 * Turns fetched HTML into strings for display and loads pages on a worker thread. Raw bytes are
 * decoded and a byte scan strips the attributes past a bound on each tag. libxml2's lenient HTML
 * parser then reads the result, and it is written back out in browser fragment form. One path
 * gives the body's inner HTML, the other the whole document within depth and attribute bounds.
 * PageLoader runs one HttpClient Get per Navigate on its own thread, sharing a Load block with it.
 * The result returns through a queued Finish call, which a generation counter drops when a newer
 * load or a stop has come in between.
 */
#include "page.h"

#include "net.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ts::net {

namespace {

bool is(const xmlNode *n, const char *name)
{
    return n && n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, BAD_CAST name) == 0;
}

// Depth-first over siblings and their children, so the first body in document order is returned.
const xmlNode *findBody(const xmlNode *n)
{
    for (; n; n = n->next) {
        if (is(n, "body"))
            return n;
        if (const xmlNode *b = findBody(n->children))
            return b;
    }
    return nullptr;
}

// Text mode turns "a<b & c" into "a&lt;b &amp; c"; attribute mode escapes quotes instead of angle
// brackets, so say "hi" becomes say &quot;hi&quot;. A no-break space is written as &nbsp; in both.
QString escapeText(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out += QLatin1String("&amp;");
        else if (c == QChar(0xA0))
            out += QLatin1String("&nbsp;");
        else if (attribute && c == u'"')
            out += QLatin1String("&quot;");
        else if (!attribute && c == u'<')
            out += QLatin1String("&lt;");
        else if (!attribute && c == u'>')
            out += QLatin1String("&gt;");
        else
            out += c;
    }
    return out;
}

QString utf8(const xmlChar *s) { return s ? QString::fromUtf8(reinterpret_cast<const char *>(s)) : QString(); }

// Bounds of a page handed on to be shown: deeper elements and further attributes are dropped.
struct Bounds {
    int depth = 0; // 0: none
    int attributes = 0;
};

// The HTML fragment serialisation of browsers.
void serialise(const xmlNode *n, QString &out, bool unwrapParagraphs, Bounds bounds = {}, int depth = 0)
{
    static const char *const kVoid[] = {"area", "base", "basefont", "bgsound", "br", "col", "embed",
                                        "frame", "hr", "img", "input", "keygen", "link", "meta",
                                        "param", "source", "track", "wbr"};
    static const char *const kRaw[] = {"style", "script", "xmp", "iframe", "noembed", "noframes",
                                       "plaintext", "noscript"};
    switch (n->type) {
    case XML_ELEMENT_NODE: {
        // The paragraph's children are written in its place at the same depth, with no tag of
        // their own.
        if (unwrapParagraphs && is(n, "p")) {
            for (const xmlNode *c = n->children; c; c = c->next)
                serialise(c, out, unwrapParagraphs, bounds, depth);
            return;
        }
        // With a depth bound of 3, elements at depths 0 to 2 are written and a deeper one is
        // dropped with all its content; text directly inside a depth-2 element is still written,
        // since text is not depth-checked.
        if (bounds.depth > 0 && depth >= bounds.depth)
            return;
        const QString name = utf8(n->name).toLower();
        out += u'<' + name;
        int attributes = 0;
        // Only the first bounds.attributes attributes are written; 0 keeps them all.
        for (const xmlAttr *a = n->properties; a && !(bounds.attributes > 0 && attributes >= bounds.attributes);
             a = a->next, ++attributes) {
            // Entity references in the value are substituted; the returned copy is freed after
            // use.
            xmlChar *value = xmlNodeListGetString(n->doc, a->children, 1);
            out += u' ' + utf8(a->name) + QLatin1String("=\"") + escapeText(utf8(value), true) + u'"';
            xmlFree(value);
        }
        out += u'>';
        // Void elements take no children and no closing tag.
        for (const char *v : kVoid)
            if (name == QLatin1String(v))
                return;
        for (const xmlNode *c = n->children; c; c = c->next)
            serialise(c, out, unwrapParagraphs, bounds, depth + 1);
        out += QLatin1String("</") + name + u'>';
        break;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE: {
        // Text inside style, script and the other raw elements is written unescaped.
        bool raw = false;
        for (const char *r : kRaw)
            raw = raw || is(n->parent, r);
        const QString text = utf8(n->content);
        out += raw ? text : escapeText(text, false);
        break;
    }
    case XML_COMMENT_NODE:
        out += QLatin1String("<!--") + utf8(n->content) + QLatin1String("-->");
        break;
    default:
        break;
    }
}

// The page with each element's attributes beyond `max` left out, in one pass. The parser checks
// each attribute against those before it: a tag of thousands of attributes would take it
// minutes. Tags are found as the parser finds them (quoted values; the raw text of script and
// style), and also where it would not (inside comments): whatever it reads as a tag has been
// bounded. A page with no tag over `max` comes back byte for byte.
QByteArray boundAttributes(const QByteArray &page, int max)
{
    static const char *const kRawText[] = {"script", "style"};
    const char *p = page.constData();
    const qsizetype n = page.size();
    const auto letter = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    QByteArray lower; // for the ends of raw text, made when first needed
    QByteArray out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        // A tag starts with '<' and a letter; everything else, such as "a < b", "</p>" or "<!--",
        // is copied as it stands.
        if (p[i] != '<' || i + 1 >= n || !letter(p[i + 1])) {
            out += p[i++];
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && !blank(p[j]) && p[j] != '>' && p[j] != '/')
            ++j;
        const QByteArray name = page.mid(i + 1, j - i - 1).toLower();
        out += page.mid(i, j - i);
        // One turn per attribute, copied with the blanks before it only while count stays within
        // max. With max 2, <a x=1 y="2" z> becomes <a x=1 y="2">.
        for (int count = 0;;) {
            const qsizetype gap = j;
            while (j < n && (blank(p[j]) || p[j] == '/'))
                ++j;
            if (j >= n || p[j] == '>') {
                out += page.mid(gap, j - gap);
                break;
            }
            while (j < n && !blank(p[j]) && p[j] != '>' && p[j] != '=' && p[j] != '/')
                ++j;
            qsizetype k = j;
            while (k < n && blank(p[k]))
                ++k;
            if (k < n && p[k] == '=') {
                ++k;
                while (k < n && blank(p[k]))
                    ++k;
                if (k < n && (p[k] == '"' || p[k] == '\'')) {
                    // An unclosed quote runs the value to the end of the page.
                    const qsizetype close = page.indexOf(p[k], k + 1);
                    k = close < 0 ? n : close + 1;
                } else {
                    while (k < n && !blank(p[k]) && p[k] != '>')
                        ++k;
                }
                j = k;
            }
            if (++count <= max)
                out += page.mid(gap, j - gap);
        }
        if (j < n)
            out += p[j++]; // '>'
        i = j;
        // After a script or style start tag, everything up to its end tag is copied unscanned. A
        // lowercased copy of the page has the same length, so the search also finds "</SCRIPT" at
        // the right index.
        for (const char *raw : kRawText) {
            if (name != raw)
                continue;
            if (lower.isEmpty())
                lower = page.toLower();
            qsizetype end = lower.indexOf("</" + name, i);
            end = end < 0 ? n : end;
            out += page.mid(i, end - i);
            i = end;
        }
    }
    return out;
}

// A page written in two or four bytes a character (UTF-16, UTF-32) is bounded as UTF-8.
bool wide(const QByteArray &page)
{
    // For example UTF-16LE "<h" starts with the bytes 3C 00 68 00, and a UTF-16 byte-order mark is
    // caught by the two prefixes.
    return page.left(4).contains('\0') || page.startsWith("\xFF\xFE") || page.startsWith("\xFE\xFF");
}

} // namespace

QString BodyInnerHtml(const QByteArray &page)
{
    if (page.isEmpty())
        return QString();
    const bool asUtf8 = wide(page);
    // A wide page is re-encoded as UTF-8 so the byte scan sees single-byte tags, and the parser is
    // told UTF-8; any other page goes through as bytes with no encoding given.
    const QByteArray source = asUtf8 ? DecodePage(page, {}).toUtf8() : page;
    const QByteArray bounded = boundAttributes(source, kParseAttributes);
    htmlDocPtr doc = htmlReadMemory(bounded.constData(), int(bounded.size()), nullptr, asUtf8 ? "UTF-8" : nullptr,
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                                        | HTML_PARSE_NONET);
    if (!doc)
        return QString();
    QString out;
    if (const xmlNode *body = findBody(xmlDocGetRootElement(doc))) {
        // The parser puts text that stands outside any element into a paragraph of its own; a
        // browser puts it straight into the body. A page that writes no paragraph has none.
        static const QRegularExpression paragraphTag(QStringLiteral("<p[\\s/>]"),
                                                     QRegularExpression::CaseInsensitiveOption);
        // The test runs on the page itself. "Hello <b>x</b>" contains no <p, so its output is
        // "Hello <b>x</b>" rather than the parser's "<p>Hello <b>x</b></p>".
        const bool unwrap = !QString::fromLatin1(source).contains(paragraphTag);
        for (const xmlNode *c = body->children; c; c = c->next)
            serialise(c, out, unwrap);
    }
    xmlFreeDoc(doc);
    return out;
}

// A byte-order mark or a meta charset in the first 4096 bytes counts as the page's own declaration
// and is left to decoderForHtml. Otherwise a header charset is used if Qt knows it: text/html;
// charset="ISO-8859-1" captures ISO-8859-1. Failing both, decoderForHtml decides, or UTF-8 if it
// gives no valid decoder.
QString DecodePage(const QByteArray &page, const QByteArray &contentType)
{
    static const QRegularExpression metaCharset(QStringLiteral("<meta[^>]*charset"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression headerCharset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                                  QRegularExpression::CaseInsensitiveOption);
    const bool bom = page.startsWith("\xEF\xBB\xBF") || page.startsWith("\xFF\xFE") || page.startsWith("\xFE\xFF");
    const bool declared = bom || QString::fromLatin1(page.left(4096)).contains(metaCharset);
    if (!declared) {
        const QRegularExpressionMatch m = headerCharset.match(QString::fromLatin1(contentType));
        if (m.hasMatch()) {
            QStringDecoder decoder(m.captured(1).toLatin1().constData());
            if (decoder.isValid())
                return decoder.decode(page);
        }
    }
    QStringDecoder decoder = QStringDecoder::decoderForHtml(page);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(page);
}

QString BoundedPage(const QByteArray &page, const QByteArray &contentType)
{
    // The page is decoded first, so the parser is always told UTF-8; an empty reply gives an empty
    // string.
    const QByteArray text = boundAttributes(DecodePage(page, contentType).toUtf8(), kParseAttributes);
    if (text.isEmpty())
        return QString();
    htmlDocPtr doc = htmlReadMemory(text.constData(), int(text.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING
                                        | HTML_PARSE_NONET);
    if (!doc)
        return QString();
    QString out;
    // Only top-level elements are written, so a doctype or top-level comment is left out, and
    // depth counts from the root element at 0.
    for (const xmlNode *n = doc->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE)
            serialise(n, out, false, Bounds{kPageDepth, kPageAttributes});
    xmlFreeDoc(doc);
    return out;
}

// Shared by the loader and its worker through shared_ptr, so it stays valid for whichever ends
// last; sent, done and owner are read and written only under lock.
struct PageLoader::Load {
    std::atomic<bool> abort{false};
    std::mutex lock;
    std::condition_variable changed;
    bool sent = false;             // guarded by lock
    bool done = false;             // guarded by lock
    PageLoader *owner = nullptr;   // guarded by lock; null once the loader no longer waits
};

PageLoader::PageLoader(QObject *parent) : QObject(parent), m_timeLimit(UpdateTimeLimit()) {}

// With m_sendBeforeDestroy set, the request gets up to the time limit to be written before it is
// aborted.
PageLoader::~PageLoader() { WaitAndJoin(m_sendBeforeDestroy); }

void PageLoader::WaitAndJoin(bool waitForSend)
{
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> l(m_load->lock);
    // Waits at most the time limit for the request to go out or the load to end; skipped once
    // every request is being stopped, since none will proceed.
    if (waitForSend && !RequestsStopped())
        m_load->changed.wait_for(l, std::chrono::milliseconds(m_timeLimit),
                                 [this]() { return m_load->sent || m_load->done; });
    // Done under the lock the worker takes to check owner, so a worker checking after this posts
    // nothing; a call posted earlier is left to Finish's generation check.
    m_load->abort = true;
    m_load->owner = nullptr;
    // Released before joining, because the worker takes this lock as its last step.
    l.unlock();
    // The request ends within 50 ms of the abort, and the parse of a page (bounded in size and
    // in attributes a tag) soon after; the work between them looks at the abort too.
    m_thread.join();
}

void PageLoader::Stop()
{
    // The generation is raised first so that a Finish already queued for the old load returns
    // without effect.
    ++m_generation;
    WaitAndJoin(false);
    m_completed = true;
}

void PageLoader::Navigate(const QString &url)
{
    // Stop joins any previous worker, so each loader runs at most one thread; the settings are
    // copied so the thread reads no loader member.
    Stop();
    const quint64 generation = ++m_generation;
    m_completed = false;
    auto load = std::make_shared<Load>();
    load->owner = this;
    m_load = load;
    const int limit = m_timeLimit;
    const bool parse = m_parseBody;
    const bool bound = m_boundPage;
    m_thread = std::thread([load, url, generation, limit, parse, bound]() {
        ::pthread_setname_np(::pthread_self(), "ts-page");
        Result r;
        try {
            // Made on the worker thread, so its transfers never process Qt events; the abort flag
            // ends them within one 50 ms poll.
            HttpClient client;
            client.SetTimeLimit(limit);
            client.SetAbortFlag(&load->abort);
            client.SetRequestSentHandler([load]() {
                std::lock_guard<std::mutex> l(load->lock);
                load->sent = true;
                load->changed.notify_all();
            });
            r.content = client.Get(url, kReplyCeiling);
            r.contentType = client.ContentType();
            if (parse && !load->abort)
                r.inner = ts::net::BodyInnerHtml(r.content);
            if (bound && !load->abort)
                r.bounded = ts::net::BoundedPage(r.content, r.contentType);
        } catch (const HttpError &e) {
            // A browser shows what the service sent with an error status; this loader does not.
            r.failed = true;
            r.kind = e.kind();
            r.status = e.status();
            r.error = e.text();
        }
        std::lock_guard<std::mutex> l(load->lock);
        load->done = true;
        load->changed.notify_all();
        // Posted to the owner's thread while the lock is held, so WaitAndJoin cannot clear owner
        // between the check and the post.
        if (PageLoader *owner = load->owner)
            QMetaObject::invokeMethod(
                owner, [owner, generation, r, url]() { owner->Finish(generation, r, url); }, Qt::QueuedConnection);
    });
}

void PageLoader::Finish(quint64 generation, const Result &result, const QString &url)
{
    if (generation != m_generation)
        return; // stopped, or another load began since
    // The worker posts this as its last step, so the join only waits for it to leave.
    if (m_thread.joinable())
        m_thread.join();
    m_completed = true;
    m_result = result;
    emit NavigateComplete(url);
}

} // namespace ts::net
