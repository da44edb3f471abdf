/* Fake game routines for drawing through the game's own routines, written for
 * the VR4300 and translated like the game's code: the sound routine and the
 * request appender it calls (their code sits at the game's addresses
 * 0x8004C59C and 0x8004C608: the program is linked just below, its code kept
 * in source order), the sprite-record initialiser, the image routine, the
 * sprite routine and the text routine; at the end, drawing variants of the
 * image and sprite routines that turn the records into real texture loads and
 * texture rectangles. Each of the others checks the records it is given
 * against the game's layouts at call time and appends display-list commands at the game's head
 * (0x8009E0C8) that encode every field it read; a mismatch appends
 * FAILURE_WORD and the number of the check instead. Each leaves its own mess
 * behind: a volatile frame buffer below its stack pointer, its result
 * register, scratch registers and floating registers.
 *
 * The sprite routines expect to be called with the drawing pass's stack
 * pointer minus 0x300 and the sprite record at the pass's minus 0x2E0; the
 * text routine with the drawer's stack pointer minus 0x100 and the text
 * record at the drawer's minus 0xE0. */
#include "support/guest/drawing_routines.h"
#include "support/guest/guest_access.h"

/* The stack pointer the routine was called with. */
#define CALLER_SP() ((u32)__builtin_dwarf_cfa())

/* The upper word of the stack pointer: a 32-bit address held as the
 * processor holds it, sign-extended. */
static inline __attribute__((always_inline)) u32 sp_upper(void) {
    u32 upper;
    __asm__(".set push\n.set mips3\ndsra32 %0, $29, 0\n.set pop" : "=r"(upper));
    return upper;
}

/* The routine's own mess: `words` words of its frame, scratch registers, the
 * result register and f2. */
#define DIRTY_FRAME(words)                                                                        \
    do {                                                                                          \
        volatile u32 mess[words];                                                                 \
        for (u32 i = 0; i < (words); ++i) mess[i] = 0xA5A5A5A5u ^ i;                              \
        __asm__ volatile("li $8, 0xFEEDFACE\nmtc1 $8, $f2\nli $2, 0xDEAD\n"                        \
                         "li $15, 0x5A5A5A5A\nli $24, 0x5A5A5A5A" ::: "$8", "$2", "$15", "$24",   \
                         "$f2", "memory");                                                        \
    } while (0)

/* The same and the odd f3 (mtc1 t0, $f3, written as its word: the assembler
 * takes no odd single register under this ABI). The sound pair leaves the odd
 * registers alone: a menu sound may be played from a context without an
 * odd-register base. */
#define DIRTY_FRAME_AND_ODD(words)                                                                \
    do {                                                                                          \
        DIRTY_FRAME(words);                                                                       \
        __asm__ volatile("li $8, 0xFACEFEED\n.word 0x44881800" ::: "$8", "$f3");                  \
    } while (0)

/* ---- The sound routine and its appender, at the game's addresses. ---- */

/* The program starts on the 16-byte boundary below the sound routine. */
__asm__(".text\n.org 0xC\n");

void sound_routine(u32 id) { sound_append(id & 0xFFFF, 0, 0, 0); }

/* Nothing of the sound routine may pass its 36 bytes; the appender starts at
 * 0x8004C608 and keeps within its 288. */
__asm__(".text\n.org 0x30\n.org 0x78\n");

void sound_append(u32 id, u32 b, u32 c, u32 d) {
    const u32 count = BYTE(SOUND_COUNT);
    u32 add = b == 0 && c == 0 && d == 0 && count < 8 && BYTE(SOUND_EDIT) == 0;
    for (u32 i = 0; add && i < count; ++i)
        if (HALF(SOUND_TABLE + 4 * i + 2) == id) add = 0;
    if (add) {
        HALF(SOUND_TABLE + 4 * count + 2) = (u16)id;
        BYTE(SOUND_COUNT) = (u8)(count + 1);
    }
    DIRTY_FRAME(8);
}

__asm__(".text\n.org 0x198\n");

/* ---- Commands at the game's display-list head. ---- */

void append_command(u32 first, u32 second) {
    const u32 head = WORD(GFX_HEAD);
    WORD(head) = first;
    WORD(head + 4) = second;
    WORD(GFX_HEAD) = head + 8;
}

/* A sprite routine is called right: the record in a0 at the pass's stack
 * pointer minus 0x2E0, the stack pointer sign-extended. */
static inline __attribute__((always_inline)) int sprite_called_right(u32 record, u32 sp) {
    return record == sp + 0x300 - 0x2E0 && sp_upper() == 0xFFFFFFFFu;
}

/* The game's sprite initialisation: its own defaults in the record. */
void initialize_sprite(u32 record, u32 second) {
    const u32 sp = CALLER_SP();
    if (!sprite_called_right(record, sp) || second != 0) {
        append_command(FAILURE_WORD, 1);
        return;
    }
    for (u32 i = 0; i < 60; i += 4) WORD(record + i) = 0x5B5B5B5Bu;
    append_command(0xE1000000u, record);
    DIRTY_FRAME_AND_ODD(48);
}

/* The game's image routine: the image record through the current-texture
 * word, the load record (a1; its distance below the pass's stack pointer goes
 * into the command) and its tile records, up to the one marked last. */
void attach_texture(u32 record, u32 load) {
    const u32 sp = CALLER_SP();
    const u32 pass = sp + 0x300;
    const u32 image = pass - 0x2A0;
    if (!sprite_called_right(record, sp) || load >= pass || pass - load > 0xFFF || WORD(CURRENT_TEXTURE) != image) {
        append_command(FAILURE_WORD, 2);
        return;
    }
    if (WORD(load) != 0x00720000u || WORD(load + 8) != pass - 0x280) {
        append_command(FAILURE_WORD, 3);
        return;
    }
    append_command(0xE2000000u | (pass - load) << 8 | WORD(load + 4) >> 24, WORD(image));
    append_command(WORD(image + 4), WORD(image + 8));
    u32 tile = pass - 0x280;
    for (u32 n = 0; n < 19; ++n, tile += 12) {
        append_command(WORD(tile), WORD(tile + 4));
        append_command(WORD(tile + 8), 0);
        if (WORD(tile) & 0x80000000u) break;
    }
    DIRTY_FRAME_AND_ODD(48);
}

/* The game's sprite routine: the record's fields it reads. */
void draw_sprite(u32 s, u32 second) {
    const u32 sp = CALLER_SP();
    if (!sprite_called_right(s, sp) || second != 0) {
        append_command(FAILURE_WORD, 4);
        return;
    }
    append_command(0xE3000000u | (u32)BYTE(s + 4) << 8 | BYTE(s + 0x0C), WORD(s + 8));
    append_command(WORD(s + 0x34), (u32)HALF(s + 0x20) << 16 | HALF(s + 0x24));
    append_command(WORD(s + 0x28), WORD(s + 0x2C));
    append_command((WORD(s + 0x0C) & 0xFFFFu) | (u32)BYTE(s + 0x10) << 24 | (u32)BYTE(s + 0x11) << 16, 0);
    DIRTY_FRAME_AND_ODD(48);
}

/* The game's text routine: checks the text record against its layout, then
 * appends one command per line with the fields it read and one per character
 * code up to the end mark. */
void text_routine(u32 r) {
    const u32 sp = CALLER_SP() + 0x100;
    const u32 size = HALF(r + 0x0C);
    u32 check = 0;
    if (r != sp - 0xE0 || sp_upper() != 0xFFFFFFFFu) check = 1;
    else if (WORD(r) != 0 || BYTE(r + 4) != 2 || (WORD(r + 4) & 0x00FFFFFFu) != 0 || HALF(r + 8) != 0) check = 2;
    else if (HALF(r + 0x0A) != 0x2000) check = 3;
    else if (size != 0 && size != 8) check = 4;
    else if ((WORD(r + 0x10) & 0xFFu) != 0 || WORD(r + 0x18) != 0 || HALF(r + 0x20) != 0) check = 5;
    else if (WORD(r + 0x14) != sp - 0xA0) check = 6;
    else if (WORD(r + 0x1C) != (size == 8 ? sp - 0x70 : 0u)) check = 7;
    else if (HALF(r + 0x22) != 0xFFFF) check = 8;
    else if (size != 0 && (WORD(sp - 0x70 + 0x28) != 0x3F800000u || WORD(sp - 0x70 + 0x2C) != 0x3F2AAAABu)) check = 9;
    if (check != 0) {
        append_command(FAILURE_WORD, check);
        return;
    }
    append_command(LINE_COMMAND | size << 8 | BYTE(r + 0x12), (u32)HALF(r + 0x0E) << 16 | HALF(r + 0x10));
    u32 at = sp - 0xA0;
    for (u32 n = 0; n < 41 && BYTE(at) != 255; ++n, ++at) append_command(CODE_COMMAND | BYTE(at), 0);
    if (BYTE(at) != 255 || BYTE(at + 1) != 17) append_command(FAILURE_WORD, 99);
    DIRTY_FRAME_AND_ODD(48);
}

/* ---- The drawing variants of the image and sprite routines. ---- */

/* The image the drawing image routine attached last. */
static volatile u32 attached_image;

/* The image routine that draws: keeps the image the current-texture word's
 * record names, for the sprite routine that follows. */
void attach_texture_drawn(u32 record, u32 load) {
    (void)record;
    (void)load;
    attached_image = WORD(WORD(CURRENT_TEXTURE) + 8);
}

/* An RDP command word: the opcode and a field at its place. */
#define RDP(opcode) ((u32)(opcode) << 24)
#define FIELD(value, position, bits) (((u32)(value) & ((1u << (bits)) - 1u)) << (position))

/* The sprite routine that draws: the attached 16 x 16 CI4 image through the
 * record's RGBA16 palette, 1:1 at the record's place, as a TLUT load, a tile
 * load and a texture rectangle. One cycle, the texel as it is (an opaque
 * surface), transparent texels left out by the alpha compare. The image is
 * loaded as 16 rows of 8 bytes (8-bit units, two texels each). */
void draw_sprite_drawn(u32 s, u32 second) {
    (void)second;
    const u32 palette = WORD(s + 0x34) & 0xFFFFFFu;
    const u32 x = HALF(s + 0x20), y = HALF(s + 0x24);
    append_command(RDP(0xE7), 0);                                             /* pipe sync */
    append_command(RDP(0xEF) | 0x8000u, 0x0F0A4001u);                         /* other modes */
    append_command(RDP(0xFC) | 0xFFFFFFu, 0xFFFCF279u);                       /* combine */
    append_command(RDP(0xF9), 0x00000080u);                                   /* blend colour */
    append_command(RDP(0xFD) | FIELD(2, 19, 2), palette);                     /* palette image */
    append_command(RDP(0xE8), 0);                                             /* tile sync */
    append_command(RDP(0xF5) | FIELD(2, 19, 2) | FIELD(256, 0, 9), FIELD(7, 24, 3));
    append_command(RDP(0xE6), 0);                                             /* load sync */
    append_command(RDP(0xF0), FIELD(7, 24, 3) | FIELD(15 * 4, 12, 12));      /* TLUT load */
    append_command(RDP(0xE7), 0);
    append_command(RDP(0xFD) | FIELD(2, 21, 3) | FIELD(1, 19, 2) | FIELD(8 - 1, 0, 12), attached_image & 0xFFFFFFu);
    append_command(RDP(0xF5) | FIELD(2, 21, 3) | FIELD(1, 19, 2) | FIELD(1, 9, 9), FIELD(7, 24, 3));
    append_command(RDP(0xE6), 0);
    append_command(RDP(0xF4), FIELD(7, 24, 3) | FIELD(7 * 4, 12, 12) | FIELD(15 * 4, 0, 12)); /* tile load */
    append_command(RDP(0xE7), 0);
    append_command(RDP(0xF5) | FIELD(2, 21, 3) | FIELD(1, 9, 9), 0);          /* the CI4 tile */
    append_command(RDP(0xF2), FIELD(15 * 4, 12, 12) | FIELD(15 * 4, 0, 12)); /* its size */
    /* The texture rectangle, s and t at 0, a texel a pixel. */
    append_command(RDP(0xE4) | FIELD((x + 16) * 4, 12, 12) | FIELD((y + 16) * 4, 0, 12),
                   FIELD(x * 4, 12, 12) | FIELD(y * 4, 0, 12));
    append_command(RDP(0xE1), 0);
    append_command(RDP(0xF1), 1u << 26 | 1u << 10);
}

/* The program's entry (none is called). */
void _start(void) {}
