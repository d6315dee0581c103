#include "serve/index_page.h"

#include "util/text.h"

namespace airtrove {

std::string HtmlEscape(std::string_view text) {
  std::u16string escaped;
  for (char16_t c : ToWide(text)) {
    switch (c) {
      case u'&':
        escaped += u"&amp;";
        break;
      case u'<':
        escaped += u"&lt;";
        break;
      case u'>':
        escaped += u"&gt;";
        break;
      case u'"':
        escaped += u"&quot;";
        break;
      case u'\'':
        escaped += u"&#39;";
        break;
      default:
        bool control = (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0x7F;
        escaped += control ? u'\uFFFD' : c;
    }
  }
  return ToNarrow(escaped);
}

std::string IndexPage(const std::vector<IndexEntry>& feeds) {
  std::string page =
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Podcasts - Airtrove</title>\n"
      "<style>body{font-family:sans-serif;margin:1em auto;padding:0 1em;max-width:40em;"
      "line-height:1.4}li{margin:0 0 1.2em}code{word-break:break-all}</style>\n"
      "</head>\n"
      "<body>\n"
      "<h1>Podcasts</h1>\n";
  if (feeds.empty()) {
    page += "<p>There is no feed in this folder yet. Airtrove writes one when a job has run.</p>\n";
  } else {
    page += "<p>To subscribe, give your podcast app the address of a feed.</p>\n<ul>\n";
    for (const IndexEntry& feed : feeds) {
      std::string address = HtmlEscape(feed.address);
      page += "<li><a href=\"" + address + "\">" + HtmlEscape(feed.title) + "</a> (" +
              std::to_string(feed.episodes) + (feed.episodes == 1 ? " episode" : " episodes") +
              ")<br><code>" + address + "</code></li>\n";
    }
    page += "</ul>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace airtrove
