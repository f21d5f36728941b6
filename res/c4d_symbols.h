// Fixed ids for the string resources; the end marker takes 20002.
enum
{
  // Strings
  IDS_KESTREL                  = 20000,
  IDS_KESTREL_HELP             = 20001,

  _DUMMY_ELEMENT_
};
