#!/usr/bin/perl
# Reference sort keys for the Unicode collation tests: random strings of
# characters that allkeys.txt lists, with the keys Unicode::Collate gives
# them (normalisation off). One line per string:
#   units<TAB>shifted level-4 key<TAB>non-ignorable level-3 key
# units and keys as space-separated hexadecimal units, the levels of a
# key separated by '|'.
# usage: adu_ucoll_reference.pl SEED COUNT MAXLEN
use strict;
use warnings;
use Unicode::Collate;

my ($seed, $count, $maxlen) = @ARGV;
srand($seed);

my ($table) = grep { -f } map { "$_/Unicode/Collate/allkeys.txt" } @INC;
die "no allkeys.txt\n" unless $table;
my (%listed, %starts_long_contraction);
open(my $fh, '<', $table) or die "$table: $!\n";
while (<$fh>) {
    s/#.*//;
    next unless /^([0-9A-F ]+);\s*(.*)$/;
    my @cps = map { hex } split ' ', $1;
    my @els = ($2 =~ /\[/g);
    next if grep { $_ > 0xFFFF } @cps;
    if (@cps == 1) { $listed{$cps[0]} = 1 }
    elsif (@els > 1) { $starts_long_contraction{$cps[0]} = 1 }
}
close $fh;
# Left out of the strings: units that start a contraction of several
# elements (the table keeps one element per contraction).
my @alphabet = sort { $a <=> $b } grep { !$starts_long_contraction{$_} } keys %listed;

my $shifted = Unicode::Collate->new(normalization => undef, variable => 'shifted', level => 4);
my $plain = Unicode::Collate->new(normalization => undef, variable => 'non-ignorable', level => 3);

sub levels {
    my ($key, $n) = @_;
    my @u = unpack('n*', $key);
    my @lv = ([]);
    for my $w (@u) {
        if ($w == 0) { push @lv, [] } else { push @{$lv[-1]}, $w }
    }
    return join('|', map { join(' ', map { sprintf '%04X', $_ } @{$lv[$_] || []}) } 0 .. $n - 1);
}

binmode STDOUT;
for (1 .. $count) {
    my $len = 1 + int(rand($maxlen));
    my @s = map { $alphabet[int(rand(@alphabet))] } 1 .. $len;
    my $str = join('', map { chr } @s);
    print join(' ', map { sprintf '%04X', $_ } @s), "\t", levels($shifted->getSortKey($str), 4), "\t",
        levels($plain->getSortKey($str), 3), "\n";
}
