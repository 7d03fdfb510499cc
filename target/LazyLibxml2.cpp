// libxml2 for LLVM's manifest merger, loaded when a link first needs it.
//
// Only lld-link's merge of /manifestinput files calls into libxml2, which
// brings ICU and a shared C++ runtime along: needed by the library itself,
// they would be loaded, relocated and initialised by every host at start-up.
// These definitions take the place of libxml2's and forward to it.

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlstring.h>

#include <dlfcn.h>

namespace {

// Without libxml2 on the machine, the parse finds no document and the merger
// reports the manifest as invalid; the calls after a parse never come.
void *libxml2() {
  static void *const Handle = dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL);
  return Handle;
}

template <typename T> T *lookup(const char *Name) {
  void *Handle = libxml2();
  return Handle ? reinterpret_cast<T *>(dlsym(Handle, Name)) : nullptr;
}

void freeWithLibxml2(void *Memory) {
  static xmlFreeFunc *const Free = lookup<xmlFreeFunc>("xmlFree");
  if (Free)
    (*Free)(Memory);
}

} // namespace

#define ZELTO_LIBXML2_FORWARD(Result, Name, Parameters, Arguments)             \
  Result Name Parameters {                                                     \
    using ResultType = Result;                                                 \
    static auto *const Real = lookup<decltype(Name)>(#Name);                   \
    if (!Real)                                                                 \
      return ResultType();                                                     \
    return Real Arguments;                                                     \
  }

extern "C" {

xmlFreeFunc xmlFree = freeWithLibxml2;

ZELTO_LIBXML2_FORWARD(void, xmlSetGenericErrorFunc,
                      (void *Context, xmlGenericErrorFunc Handler),
                      (Context, Handler))
ZELTO_LIBXML2_FORWARD(xmlDocPtr, xmlReadMemory,
                      (const char *Buffer, int Size, const char *URL,
                       const char *Encoding, int Options),
                      (Buffer, Size, URL, Encoding, Options))
ZELTO_LIBXML2_FORWARD(xmlDocPtr, xmlNewDoc, (const xmlChar *Version), (Version))
ZELTO_LIBXML2_FORWARD(void, xmlFreeDoc, (xmlDocPtr Doc), (Doc))
ZELTO_LIBXML2_FORWARD(xmlNodePtr, xmlDocGetRootElement, (const xmlDoc *Doc),
                      (Doc))
ZELTO_LIBXML2_FORWARD(xmlNodePtr, xmlDocSetRootElement,
                      (xmlDocPtr Doc, xmlNodePtr Root), (Doc, Root))
ZELTO_LIBXML2_FORWARD(void, xmlDocDumpFormatMemoryEnc,
                      (xmlDocPtr Doc, xmlChar **Text, int *Length,
                       const char *Encoding, int Format),
                      (Doc, Text, Length, Encoding, Format))
ZELTO_LIBXML2_FORWARD(xmlNodePtr, xmlAddChild,
                      (xmlNodePtr Parent, xmlNodePtr Node), (Parent, Node))
ZELTO_LIBXML2_FORWARD(void, xmlUnlinkNode, (xmlNodePtr Node), (Node))
ZELTO_LIBXML2_FORWARD(void, xmlFreeNode, (xmlNodePtr Node), (Node))
ZELTO_LIBXML2_FORWARD(xmlAttrPtr, xmlNewProp,
                      (xmlNodePtr Node, const xmlChar *Name,
                       const xmlChar *Value),
                      (Node, Name, Value))
ZELTO_LIBXML2_FORWARD(xmlNsPtr, xmlNewNs,
                      (xmlNodePtr Node, const xmlChar *Href,
                       const xmlChar *Prefix),
                      (Node, Href, Prefix))
ZELTO_LIBXML2_FORWARD(xmlNsPtr, xmlCopyNamespace, (xmlNsPtr Namespace),
                      (Namespace))
ZELTO_LIBXML2_FORWARD(void, xmlFreeNs, (xmlNsPtr Namespace), (Namespace))
ZELTO_LIBXML2_FORWARD(xmlChar *, xmlStrdup, (const xmlChar *Text), (Text))

} // extern "C"
