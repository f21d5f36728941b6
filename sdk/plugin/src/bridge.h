// The SDK's private access to the handles behind the plug-in-facing types.
// Plug-in code never includes this.
#pragma once

#include "kh_memory.h"
#include "kh_module.h"
#include "kh_dialog.h"
#include "kh_general.h"
#include "kh_container.h"
#include "kh_scene.h"
#include "kestrel_sdk/ge_dialog.h"
#include "kestrel_sdk/host_services.h"
#include "kestrel_sdk/owners.h"

namespace kestrel::sdk::detail {

// Lets the SDK's own sources cross between the plug-in-facing types and the raw contract handles,
// which those types keep private and open to this struct as a friend. The table getters read
// g_tables at each call, so they answer null until the host is bound. Handle and Raw only lend
// what a wrapper holds, while Own puts a handle into an object whose destructor frees it.
struct Bridge {
    static const KhMemoryTable* Memory() { return g_tables.memory; }
    static const KhModuleTable* Module() { return g_tables.module; }
    static const KhDialogTable* Dialog() { return g_tables.dialog; }
    static const KhGeneralTable* General() { return g_tables.general; }
    static const KhContainerTable* Containers() { return g_tables.container; }
    static const KhSceneTable* Scene() { return g_tables.scene; }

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
    // Pairs the node with the scene table bound at this moment. NodeRef calls through that copy
    // unchecked.
    static NodeRef Node(KhNode* h) { return NodeRef(h, g_tables.scene); }
    static DocumentRef Document(KhDocument* h) { return DocumentRef(h); }
    static KhDescId* Raw(DescId& id) { return &id.id_; }
    static const KhDescId& Raw(const DescId& id) { return id.id_; }
};

}  // namespace kestrel::sdk::detail
