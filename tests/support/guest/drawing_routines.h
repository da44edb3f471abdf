/* The game words the fake drawing routines (drawing_routines.c) read and
 * write, the commands they append and their entry points; shared by the guest
 * program and the host tests. */
#ifndef TEST_SUPPORT_GUEST_DRAWING_ROUTINES_H
#define TEST_SUPPORT_GUEST_DRAWING_ROUTINES_H

#define GFX_HEAD 0x8009E0C8u
#define CURRENT_TEXTURE 0x80076CA4u
#define SOUND_COUNT 0x8009DEA4u
#define SOUND_EDIT 0x8009E07Cu
#define SOUND_TABLE 0x80166198u

/* Where the program is linked: the 16-byte boundary below the game's sound
 * routine. */
#define DRAWING_ROUTINES_BASE 0x8004C590u

#define FAILURE_WORD 0xBADBAD00u
#define LINE_COMMAND 0xF0000000u
#define CODE_COMMAND 0xF1000000u

#ifndef __cplusplus
void sound_routine(unsigned id);
void sound_append(unsigned id, unsigned b, unsigned c, unsigned d);
void append_command(unsigned first, unsigned second);
void initialize_sprite(unsigned record, unsigned second);
void attach_texture(unsigned record, unsigned load);
void draw_sprite(unsigned record, unsigned second);
void text_routine(unsigned record);
void attach_texture_drawn(unsigned record, unsigned load);
void draw_sprite_drawn(unsigned record, unsigned second);
void _start(void);
#endif

#endif
