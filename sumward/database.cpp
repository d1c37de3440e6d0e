// The list is never rewritten as a whole: the text behind the line goes to a
// backup file, the digest is written over the end of the line, and the
// backup is copied back behind it. A backup left behind by a failed copy is
// the user's only way to repair the list, so it blocks every later insertion
// until somebody removes it.
#include "sumward/database.h"

#include <string.h>

namespace {

const char backup_name[] = "_SUMWARD.TMP";

int backup_failed()
{
    puts("Error while writing backup file");
    return insert_backup_failed;
}

// Number of bytes the line end in front of `here` takes in the list: 2 for
// CR LF, 1 for a lone LF, 0 if neither stands there. Stepping back blindly
// over two bytes would let the digest overwrite the end of the name when the
// line ends otherwise.
long line_end_bytes(FILE* list, long here)
{
    for (long bytes = 2; bytes >= 1; --bytes) {
        if (here < bytes || fseek(list, here - bytes, SEEK_SET) != 0)
            continue;
        if (fgetc(list) == '\n' && ftell(list) == here)
            return bytes;
    }
    return 0;
}

// Copies the text of `from`, from its position to its end, into `to`.
// Returns false when a write fails or `from` cannot be read.
bool copy_text(FILE* from, FILE* to)
{
    for (int c; (c = fgetc(from)) != EOF;)
        if (fputc(c, to) == EOF)
            return false;
    return !ferror(from);
}

}  // namespace

list_line split_line(char* line, line_end_kind end)
{
    list_line result = {line, nullptr, end};
    char* space = strchr(line, ' ');
    if (space) {
        *space = '\0';
        result.stored_digest = space + 1;
    } else if (end == line_end_present) {
        // Only a real line end is cut off: the last line of a list without
        // one keeps its last character.
        line[strlen(line) - 1] = '\0';
    }
    return result;
}

int insert_digest(FILE* list, const char* digest_text, line_end_kind end)
{
    FILE* backup = fopen(backup_name, "r");
    if (backup) {
        puts("File _SUMWARD.TMP already exists. Delete or rename it to generate checksum.");
        fclose(backup);
        return insert_backup_exists;
    }

    long line_end = ftell(list);
    long insertion_point = line_end;
    if (end == line_end_present)
        insertion_point -= line_end_bytes(list, line_end);
    if (end == line_end_cut || (end == line_end_present && insertion_point == line_end)) {
        fseek(list, line_end, SEEK_SET);
        puts("This line of the database is too long or incomplete; its checksum cannot be saved.");
        return insert_line_unfit;
    }

    backup = fopen(backup_name, "w+t");
    if (!backup) {
        fseek(list, line_end, SEEK_SET);
        return backup_failed();
    }

    // The backup holds everything from the insertion point, and it must be
    // safely on disk before the list is touched: until then a failure
    // leaves the list as it was and the run goes on behind the line.
    fseek(list, insertion_point, SEEK_SET);
    bool copied = copy_text(list, backup);
    // A 1Ah byte ends the text before the end of the file; whatever lies
    // behind it must stay hidden behind one after the list has grown.
    long text_end = ftell(list);
    bool hidden_tail = fseek(list, 0, SEEK_END) == 0 && ftell(list) > text_end;
    if (!copied || fflush(backup) != 0) {
        fclose(backup);
        fseek(list, line_end, SEEK_SET);
        return backup_failed();
    }

    fseek(list, insertion_point, SEEK_SET);
    if (fputc(' ', list) == EOF || fwrite(digest_text, 1, digest_length, list) != digest_length
        || (end == line_end_missing && fputc('\n', list) == EOF)) {
        fclose(backup);
        return backup_failed();
    }

    rewind(backup);
    if (!copy_text(backup, list) || (hidden_tail && fputc(0x1A, list) == EOF) || fflush(list) != 0) {
        puts("Error while saving checksum. The database file is now corrupted, and you must fix it "
             "manually by using the contents of _SUMWARD.TMP file.");
        return insert_restore_failed;
    }

    fseek(list, insertion_point, SEEK_SET);
    for (int c; (c = fgetc(list)) != EOF && c != '\n';) {
    }

    fclose(backup);
    remove(backup_name);
    return insert_done;
}
