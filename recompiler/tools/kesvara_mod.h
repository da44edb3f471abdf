/* The mod SDK: what a mod written in C for the VR4300 declares besides its
 * code. Each declaration places one record in the ELF section ".kmod", which
 * kesvara_mod_pack reads and leaves out of the mod's image:
 *
 *   KMOD_DEPENDENCY("id")                     a mod this one depends on
 *   KMOD_IMPORT("id", int name(int))          a function of a dependency ("*":
 *                                             the base game's runtime exports)
 *   KMOD_EVENT(name)                          an event this mod triggers by calling name()
 *   KMOD_CALLBACK("id", "event", func)        func runs when a dependency's event fires
 *                                             ("." names this mod's own events)
 *   KMOD_REPLACE(section_rom, vram, func)     func replaces a game function
 *   KMOD_HOOK(section_rom, vram, func)        func runs when a game function is entered
 *   KMOD_HOOK_RETURN(section_rom, vram, func) func runs when it returns
 *
 * A call to a game function goes through an undeclared external function of
 * the game's name; the packer looks the name up in the game's listing.
 * Link with --emit-relocs, giving every function the mod calls but does not
 * define a placeholder address in the mod's 256 MiB region
 * (--defsym=name=0x80000000), so that its calls link. Compile with
 * -fno-toplevel-reorder: the records then keep the order of the source, and
 * so do the mod's imports, events, callbacks, replacements and hooks. */
#ifndef KESVARA_MOD_H
#define KESVARA_MOD_H

#include <stdint.h>

struct kmod_record {
    uint32_t kind;
    uint32_t func;
    uint32_t section_rom;
    uint32_t vram;
    uint32_t flags;
    char name[64];
    char dependency[44];
};

#define KMOD_KIND_DEPENDENCY 1u
#define KMOD_KIND_IMPORT 2u
#define KMOD_KIND_EVENT 3u
#define KMOD_KIND_CALLBACK 4u
#define KMOD_KIND_REPLACE 5u
#define KMOD_KIND_HOOK 6u

#define KMOD_CAT2(a, b) a##b
#define KMOD_CAT(a, b) KMOD_CAT2(a, b)
#define KMOD_RECORD(kind, func, rom, vram, flags, name, dependency)                                      \
    static const struct kmod_record KMOD_CAT(kmod_record_, __LINE__)                                  \
        __attribute__((section(".kmod"), used, aligned(4))) = {(kind), (uint32_t)(func), (rom), (vram), \
                                                               (flags), name, dependency}

#define KMOD_DEPENDENCY(id) KMOD_RECORD(KMOD_KIND_DEPENDENCY, 0, 0, 0, 0, "", id)
#define KMOD_IMPORT(id, ret, name, args) \
    ret name args;                       \
    KMOD_RECORD(KMOD_KIND_IMPORT, 0, 0, 0, 0, #name, id)
#define KMOD_EVENT(name) \
    void name(void);     \
    KMOD_RECORD(KMOD_KIND_EVENT, 0, 0, 0, 0, #name, "")
#define KMOD_CALLBACK(id, event, func) KMOD_RECORD(KMOD_KIND_CALLBACK, &func, 0, 0, 0, event, id)
#define KMOD_REPLACE(rom, vram, func) KMOD_RECORD(KMOD_KIND_REPLACE, &func, rom, vram, 0, "", "")
#define KMOD_HOOK(rom, vram, func) KMOD_RECORD(KMOD_KIND_HOOK, &func, rom, vram, 0, "", "")
#define KMOD_HOOK_RETURN(rom, vram, func) KMOD_RECORD(KMOD_KIND_HOOK, &func, rom, vram, 1, "", "")

#endif
