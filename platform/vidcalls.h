// The video BIOS and display memory slots of the table as a back end
// defines them, declared once.  A back end's header includes this inside
// its own namespace, so no include guard.
uint8_t vgetmode();
void vsetmode(uint8_t al);
void vsetshape(uint16_t bx, uint8_t ch, uint8_t cl, uint16_t dx);
void vsetcurs(uint16_t bx, uint8_t dh, uint8_t dl);
uint16_t vgetcurs(uint16_t bx, uint8_t* dh, uint8_t* dl);
void vscroll(uint8_t al, uint8_t bh, uint8_t ch, uint8_t cl, uint8_t dh, uint8_t dl);
uint8_t* vidmem(uint16_t seg);
uint8_t peek(uint16_t seg, uint16_t off);
