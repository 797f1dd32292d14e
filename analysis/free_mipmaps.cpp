// Releasing a level list, for callers that build more than one in a process.
#include <cstdlib>

#include "analysis/box_counting.h"

void free_mipmaps(mipmap* list) {
  while (list != nullptr) {
    mipmap* next = list->next;
    free_image(list->image);
    std::free(list);
    list = next;
  }
}
