// XML DOM facility on MSXML, through COM.
//
// parse_xml creates an MSXML DOM document (the version-independent
// "Msxml2.DOMDocument" class) on the calling thread, loads the text with
// loadXML and keeps only the document element: in MSXML every node holds
// its document alive, so the document reference itself is released at once.
//
// COM: each thread that parses enters a single-threaded apartment with
// CoInitialize on its first parse and stays in it; CoUninitialize is never
// called, because nodes handed out may outlive any point at which we could
// call it (and a thread that already chose the multithreaded apartment is
// fine as it is).  Where MSXML is not installed, creating the document
// fails and so does every parse: nullptr, exactly as for text that is not
// well-formed.
//
// The DOM's defaults are what the callers expect: text that is only white
// space between elements is dropped (preserveWhiteSpace false), and an
// element's text is MSXML's "text" property, the concatenated text of its
// descendants in MSXML's default white-space handling.  External DTDs and
// entities are never fetched (resolveExternals false), nothing is
// validated, and loading is synchronous.
#include <windows.h>
#include <ole2.h>
#include <msxml2.h>

#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/xml.h"

namespace plat {

namespace {

// Own copies of the two identifiers (they are fixed by MSXML's type
// library), so the build needs no import library for them.
// {F6D90F11-9C73-11D3-B32E-00C04F990BB4}: the DOM document class.
constexpr GUID kClsidDomDocument = {0xf6d90f11, 0x9c73, 0x11d3, {0xb3, 0x2e, 0x00, 0xc0, 0x4f, 0x99, 0x0b, 0xb4}};
// {2933BF95-7B36-11D2-B20E-00C04F983E60}: IXMLDOMDocument2.
constexpr GUID kIidDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
// {2933BF80-7B36-11D2-B20E-00C04F983E60}: IXMLDOMNode.
constexpr GUID kIidDomNode = {0x2933bf80, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};
// {2933BF86-7B36-11D2-B20E-00C04F983E60}: IXMLDOMElement.
constexpr GUID kIidDomElement = {0x2933bf86, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// Owns one reference to a COM object.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}  // adopts a reference the caller got
  Ref(const Ref& o) : p_(o.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { return &p_; }  // only on an empty Ref
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Owns a BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& w) : b_(SysAllocStringLen(w.data(), static_cast<UINT>(w.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* out() { return &b_; }

 private:
  BSTR b_ = nullptr;
};

std::string to_utf8(const wchar_t* w, size_t n) {
  if (w == nullptr || n == 0 || n > static_cast<size_t>(INT_MAX)) return std::string();
  const int len = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (len <= 0) return std::string();
  std::string out(static_cast<size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(n), &out[0], len, nullptr, nullptr);
  return out;
}

std::string to_utf8(BSTR b) { return to_utf8(b, b == nullptr ? 0 : SysStringLen(b)); }

// Strict: text that is not UTF-8 is not well-formed XML either.
bool to_utf16(const std::string& s, std::wstring* out) {
  out->clear();
  if (s.empty()) return true;
  if (s.size() > static_cast<size_t>(INT_MAX) / 2) return false;
  const int n = static_cast<int>(s.size());
  const int len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), n, nullptr, 0);
  if (len <= 0) return false;
  out->resize(static_cast<size_t>(len));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), n, &(*out)[0], len) == len;
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The text without the encoding pseudo-attribute of its XML declaration,
// when it has one.  The text crossing the seam is Unicode whatever it
// declares (the lobby's answers say EUC-JP, and were converted before they
// got here), and loadXML takes UTF-16; but a declared encoding that MSXML
// does not take for the text it was given (Wine's: anything but UTF-8 and
// UTF-16) makes it refuse the whole document.  pugixml, told the text is
// UTF-8, never looks.  Anything that is not a declaration of the expected
// shape is left alone, for the parser to judge.
std::string without_declared_encoding(const std::string& text) {
  if (text.compare(0, 5, "<?xml") != 0 || text.size() < 6 || !xml_space(text[5])) return text;
  const size_t end = text.find("?>", 5);
  if (end == std::string::npos) return text;
  size_t i = 5;
  while (i < end) {
    const size_t space = i;
    while (i < end && xml_space(text[i])) ++i;
    if (i == end) break;
    if (i == space) return text;  // pseudo-attributes are separated by white space
    const size_t name = i;
    while (i < end && ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) ++i;
    const std::string key = text.substr(name, i - name);
    while (i < end && xml_space(text[i])) ++i;
    if (i == end || text[i] != '=') return text;
    ++i;
    while (i < end && xml_space(text[i])) ++i;
    if (i == end || (text[i] != '"' && text[i] != '\'')) return text;
    const size_t close = text.find(text[i], i + 1);
    if (close == std::string::npos || close >= end) return text;
    i = close + 1;
    if (key == "encoding") return text.substr(0, space) + text.substr(i);
  }
  return text;
}

bool ensure_com() {
  // S_OK or S_FALSE (already in an apartment of this kind), or
  // RPC_E_CHANGED_MODE (the thread is in the multithreaded apartment): COM
  // is usable in all three cases.
  thread_local const bool ready = [] {
    const HRESULT hr = CoInitialize(nullptr);
    return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
  }();
  return ready;
}

class MsxmlNode final : public XmlNode {
 public:
  explicit MsxmlNode(Ref<IXMLDOMNode> node) : node_(std::move(node)) {}

  std::string name() const override {
    Bstr b;
    if (FAILED(node_->get_nodeName(b.out()))) return std::string();
    return to_utf8(b.get());
  }

  XmlNodeType type() const override {
    DOMNodeType t = NODE_INVALID;
    if (FAILED(node_->get_nodeType(&t))) return XmlNodeType::Other;
    switch (t) {
      case NODE_ELEMENT: return XmlNodeType::Element;
      case NODE_TEXT: return XmlNodeType::Text;
      case NODE_CDATA_SECTION: return XmlNodeType::CData;
      case NODE_COMMENT: return XmlNodeType::Comment;
      case NODE_PROCESSING_INSTRUCTION:
        // MSXML shows the XML declaration as a processing instruction
        // named "xml".
        return name() == "xml" ? XmlNodeType::Declaration : XmlNodeType::ProcessingInstruction;
      case NODE_DOCUMENT_TYPE: return XmlNodeType::DocumentType;
      default: return XmlNodeType::Other;
    }
  }

  std::unique_ptr<XmlNode> first_child() const override {
    Ref<IXMLDOMNode> c;
    if (node_->get_firstChild(c.out()) != S_OK) return nullptr;
    return wrap(std::move(c));
  }

  std::unique_ptr<XmlNode> next_sibling() const override {
    Ref<IXMLDOMNode> s;
    if (node_->get_nextSibling(s.out()) != S_OK) return nullptr;
    return wrap(std::move(s));
  }

  size_t child_count() const override {
    Ref<IXMLDOMNodeList> list;
    long n = 0;
    if (node_->get_childNodes(list.out()) != S_OK || !list || FAILED(list->get_length(&n)) || n < 0) return 0;
    return static_cast<size_t>(n);
  }

  std::unique_ptr<XmlNode> child(size_t index) const override {
    if (index > static_cast<size_t>(LONG_MAX)) return nullptr;
    Ref<IXMLDOMNodeList> list;
    if (node_->get_childNodes(list.out()) != S_OK || !list) return nullptr;
    Ref<IXMLDOMNode> c;
    if (list->get_item(static_cast<long>(index), c.out()) != S_OK) return nullptr;
    return wrap(std::move(c));
  }

  std::optional<std::string> attribute(const std::string& name) const override {
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
    std::wstring wname;
    if (!to_utf16(name, &wname)) return std::nullopt;
    Ref<IXMLDOMElement> element;
    if (FAILED(node_->QueryInterface(kIidDomElement, reinterpret_cast<void**>(element.out()))) || !element) {
      return std::nullopt;  // only elements have attributes
    }
    Bstr bname(wname);
    VARIANT v;
    VariantInit(&v);
    // S_FALSE with VT_NULL: no such attribute.
    const HRESULT hr = element->getAttribute(bname.get(), &v);
    std::optional<std::string> result;
    if (hr == S_OK && v.vt == VT_BSTR) result = to_utf8(v.bstrVal);
    VariantClear(&v);
    return result;
  }

  std::string text() const override {
    DOMNodeType t = NODE_INVALID;
    node_->get_nodeType(&t);
    Bstr b;
    if (t == NODE_ELEMENT) {
      if (FAILED(node_->get_text(b.out()))) return std::string();
      return to_utf8(b.get());
    }
    // Any other node: its own value, as it stands in the document.
    VARIANT v;
    VariantInit(&v);
    std::string result;
    if (node_->get_nodeValue(&v) == S_OK && v.vt == VT_BSTR) result = to_utf8(v.bstrVal);
    VariantClear(&v);
    return result;
  }

  std::unique_ptr<XmlNode> clone() const override { return std::make_unique<MsxmlNode>(node_); }

 private:
  static std::unique_ptr<XmlNode> wrap(Ref<IXMLDOMNode> n) {
    if (!n) return nullptr;
    return std::make_unique<MsxmlNode>(std::move(n));
  }

  Ref<IXMLDOMNode> node_;
};

class MsxmlDocument final : public XmlDocument {
 public:
  explicit MsxmlDocument(Ref<IXMLDOMNode> root) : root_(std::move(root)) {}
  std::unique_ptr<XmlNode> root() const override { return std::make_unique<MsxmlNode>(root_); }

 private:
  Ref<IXMLDOMNode> root_;
};

}  // namespace

std::unique_ptr<XmlDocument> parse_xml(const std::string& utf8_text) {
  // A NUL is never part of an XML document; loadXML would stop at it and
  // might accept what comes before.
  if (utf8_text.find('\0') != std::string::npos) return nullptr;
  std::wstring wide;
  if (!to_utf16(without_declared_encoding(utf8_text), &wide) || wide.size() > UINT_MAX / 2) return nullptr;
  if (!ensure_com()) return nullptr;

  Ref<IXMLDOMDocument2> doc;
  if (FAILED(CoCreateInstance(kClsidDomDocument, nullptr,
                              CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER, kIidDomDocument2,
                              reinterpret_cast<void**>(doc.out()))) ||
      !doc) {
    return nullptr;  // no MSXML on this machine
  }
  if (FAILED(doc->put_async(VARIANT_FALSE)) || FAILED(doc->put_validateOnParse(VARIANT_FALSE)) ||
      FAILED(doc->put_resolveExternals(VARIANT_FALSE)) || FAILED(doc->put_preserveWhiteSpace(VARIANT_FALSE))) {
    return nullptr;
  }

  Bstr text(wide);
  if (text.get() == nullptr && !wide.empty()) return nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  if (doc->loadXML(text.get(), &ok) != S_OK || ok != VARIANT_TRUE) return nullptr;

  Ref<IXMLDOMElement> element;
  if (doc->get_documentElement(element.out()) != S_OK || !element) return nullptr;
  Ref<IXMLDOMNode> root;
  if (FAILED(element->QueryInterface(kIidDomNode, reinterpret_cast<void**>(root.out()))) || !root) {
    return nullptr;
  }
  return std::make_unique<MsxmlDocument>(std::move(root));
}

}  // namespace plat
