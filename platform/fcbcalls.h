// The file and directory slots of the table as a back end defines them,
// declared once.  A back end's header includes this inside its own
// namespace, so no include guard.
uint8_t parse(const char* text, dosfcb* f);
uint8_t open(dosfcb* f);
uint8_t create(dosfcb* f);
uint8_t close(dosfcb* f);
void setdta(void* buf);
dosres blkread(dosfcb* f, uint16_t cx);
dosres blkwrite(dosfcb* f, uint16_t cx);
uint8_t recread(dosfcb* f);
uint8_t recwrite(dosfcb* f);
uint8_t srchfirst(dosfcb* f);
uint8_t srchnext(dosfcb* f);
uint8_t getdrive();
bool getcwd(uint8_t dl, std::string& dir);
bool chdir(const char* path);
