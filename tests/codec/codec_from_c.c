/* The exported attribute codec called as an outside C program calls it:
 * loaded with dlopen, the records its own. The decoders allocate and store;
 * what a record or slot held before is the caller's and is never freed by
 * them: a caller may free the buffer it got and reuse the record, or point
 * the record at a buffer of its own (here on its stack). Under the address
 * sanitizer a free of the caller's memory ends the program with a report.
 * Usage: codec_from_c <path of libvexor.so>. Exit status 0: success. */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <pb_decode.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The module's records, as its exported functions take them. */
typedef struct {
  unsigned char* data;
  uint32_t length;
} DataStruct;

typedef struct {
  CK_ATTRIBUTE entries[40];
  uint8_t count;
  CK_BBOOL token;
  CK_BBOOL bPrivate;
  CK_BBOOL sensitive;
} CallStruct;

typedef bool (*Decoder)(pb_istream_t* stream, const pb_field_t* field, void** arg);
typedef void (*FreeCallStruct)(CallStruct* set);

static Decoder decodeDataAlloc, decodeValueAlloc, decodeAttributesAlloc;
static FreeCallStruct freeCallStruct;

#define CHECK(condition)                                                    \
  do {                                                                      \
    if (!(condition)) {                                                     \
      fprintf(stderr, "codec_from_c: line %d: %s\n", __LINE__, #condition); \
      return 0;                                                             \
    }                                                                       \
  } while (0)

/* One field's bytes, as nanopb hands them to a field callback. */
static bool decode(Decoder decoder, const char* bytes, size_t length, void** arg) {
  pb_istream_t stream = pb_istream_from_buffer((const pb_byte_t*)bytes, length);
  return decoder(&stream, NULL, arg);
}

static int freedBufferAndReusedRecord(void) {
  DataStruct record = {NULL, 0};
  void* arg = &record;
  CHECK(decode(decodeDataAlloc, "first", 5, &arg));
  CHECK(record.length == 5 && memcmp(record.data, "first", 5) == 0);
  free(record.data); /* the caller's to free; the record still points there */
  CHECK(decode(decodeDataAlloc, "second", 6, &arg));
  CHECK(record.length == 6 && memcmp(record.data, "second", 6) == 0);
  free(record.data);
  return 1;
}

static int recordOnTheCallersStack(void) {
  unsigned char mine[16];
  memset(mine, 0x5A, sizeof mine);
  DataStruct record = {mine, sizeof mine};
  void* arg = &record;
  CHECK(decode(decodeDataAlloc, "value", 5, &arg));
  CHECK(record.data != mine && record.length == 5 && memcmp(record.data, "value", 5) == 0);
  CHECK(mine[0] == 0x5A);
  free(record.data);
  return 1;
}

static int valueSlotHoldingTheCallersPointer(void) {
  char mine[8] = "keep me";
  void* slot = mine;
  CHECK(decode(decodeValueAlloc, "abc", 3, &slot));
  CHECK(slot != mine && memcmp(slot, "abc", 3) == 0);
  CHECK(strcmp(mine, "keep me") == 0);
  free(slot);
  /* An empty field stores null, and still frees nothing. */
  slot = mine;
  CHECK(decode(decodeValueAlloc, "", 0, &slot));
  CHECK(slot == NULL);
  return 1;
}

static int attributeSetFreedByTheModule(void) {
  /* pbAttribute: type CKA_LABEL (3), valueLen 4, value "name". */
  static const char attribute[] = {0x08, 0x03, 0x10, 0x04, 0x1A, 0x04, 'n', 'a', 'm', 'e'};
  CallStruct set;
  memset(&set, 0, sizeof set);
  void* arg = &set;
  CHECK(decode(decodeAttributesAlloc, attribute, sizeof attribute, &arg));
  CHECK(set.count == 1 && set.entries[0].type == CKA_LABEL && set.entries[0].ulValueLen == 4);
  CHECK(memcmp(set.entries[0].pValue, "name", 4) == 0);
  freeCallStruct(&set);
  CHECK(set.entries[0].pValue == NULL);
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: codec_from_c <libvexor.so>\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "codec_from_c: %s\n", dlerror());
    return 1;
  }
  *(void**)&decodeDataAlloc = dlsym(module, "bDecodeDataAlloc");
  *(void**)&decodeValueAlloc = dlsym(module, "bDecodeValueAlloc");
  *(void**)&decodeAttributesAlloc = dlsym(module, "bDecodeAttributesAlloc");
  *(void**)&freeCallStruct = dlsym(module, "vFreeCallStruct");
  if (!decodeDataAlloc || !decodeValueAlloc || !decodeAttributesAlloc || !freeCallStruct) {
    fprintf(stderr, "codec_from_c: a codec function is not exported\n");
    return 1;
  }
  const int ok = freedBufferAndReusedRecord() && recordOnTheCallersStack() && valueSlotHoldingTheCallersPointer() &&
                 attributeSetFreedByTheModule();
  dlclose(module);
  if (ok) printf("codec_from_c: 4 passed, 0 failed\n");
  return ok ? 0 : 1;
}
