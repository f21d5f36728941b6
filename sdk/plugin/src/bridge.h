// The SDK's private access to the contract: the bound tables and the handles
// behind the plug-in-facing types. Plug-in code never includes this.
#pragma once

#include "kestrel_host_abi.h"
#include "kestrel_sdk/ge_dialog.h"
#include "kestrel_sdk/host_services.h"
#include "kestrel_sdk/owners.h"

namespace kestrel::sdk::detail {

struct Bridge {
    static const KhHostRecord* Tables() { return HostServices::Tables(); }
    static const KhMemoryTable* Memory() { return Tables() ? Tables()->memory : nullptr; }
    static const KhModuleTable* Module() { return Tables() ? Tables()->module : nullptr; }
    static const KhDialogTable* Dialog() { return Tables() ? Tables()->dialog : nullptr; }
    static const KhGeneralTable* General() { return Tables() ? Tables()->general : nullptr; }
    static const KhContainerTable* Containers() { return Tables() ? Tables()->container : nullptr; }
    static const KhSceneTable* Scene() { return Tables() ? Tables()->scene : nullptr; }

    static KhContainer* Handle(const ContainerView& c) { return c.handle_; }
    static KhString* Handle(const String& s) { return s.handle_; }
    static KhBitmap* Handle(const Bitmap& b) { return b.handle_; }
    static KhResource* Handle(const ResourceSet& r) { return r.handle_; }
    static KhNode* Handle(const NodeRef& n) { return n.handle_; }
    static KhDocument* Handle(const DocumentRef& d) { return d.handle_; }
    static KhDialog* Handle(const GeDialog& d) { return d.dialog_; }

    static ContainerView View(KhContainer* h) { return ContainerView(h); }
    static Container Own(KhContainer* h) { return Container(h); }
    static String Own(KhString* h) { return String(h); }
    static NodeRef Node(KhNode* h) { return NodeRef(h); }
    static DocumentRef Document(KhDocument* h) { return DocumentRef(h); }
    static void SetHandle(Bitmap& b, KhBitmap* h) { b.handle_ = h; }
    static void SetHandle(ResourceSet& r, KhResource* h) { r.handle_ = h; }
    static void SetHandle(GeDialog& d, KhDialog* h) { d.dialog_ = h; }
    static KhDescId* Raw(DescId& id) { return reinterpret_cast<KhDescId*>(&id); }
    static const KhDescId* Raw(const DescId& id) { return reinterpret_cast<const KhDescId*>(&id); }
};

}  // namespace kestrel::sdk::detail
